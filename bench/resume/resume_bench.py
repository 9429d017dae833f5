"""Bytes moved and time taken by a resumed download against a fresh copy.

A 1 GiB file on a throwaway sshd on 127.0.0.1 is downloaded through a relay that counts what it
carries from the server: once afresh, and once after the relay cut the link at half the file and a
new session resumed it. Rounds alternate, so a machine shared with other work loads both alike.

    TARNWICK_SFTP_LIBRARY=build/src/tarnwick-libssh2-sftp-client-transfer.so \\
        PYTHONPATH=python:python/tests /usr/bin/python3 bench/resume/resume_bench.py [--rounds N]

prints one JSON object: the medians and every round.
"""

import argparse
import json
import os
import statistics
import tempfile
import time

from cutting_relay import CuttingRelay
from servers import SshdServer, known_hosts_line

import tarnwick_sftp

FILE_SIZE = 1 << 30
CUT_SHARE = 0.5
CHUNK = 64 << 20
TIMEOUT_MS = 15000


def write_source(path):
    with open(path, 'wb') as f:
        for _ in range(FILE_SIZE // CHUNK):
            f.write(os.urandom(CHUNK))


def session_through(relay, sshd, folder, resume):
    known_hosts = os.path.join(folder, 'known_hosts')
    with open(known_hosts, 'w') as f:
        f.write(known_hosts_line('127.0.0.1', relay.port, sshd.host_key_line))
    return tarnwick_sftp.Session(
        host='127.0.0.1',
        port=relay.port,
        user=sshd.user,
        private_key=sshd.key_path,
        known_hosts=known_hosts,
        timeout_ms=TIMEOUT_MS,
        resume=resume,
    )


def timed_download(relay, sshd, folder, source, copy, resume):
    before = relay.downstream
    started = time.monotonic()
    with session_through(relay, sshd, folder, resume) as session:
        session.download(source, copy)
    return time.monotonic() - started, relay.downstream - before


def one_round(sshd, folder, source):
    copy = os.path.join(folder, 'copy.bin')
    if os.path.exists(copy):
        os.remove(copy)
    with CuttingRelay(sshd.port) as relay:
        fresh_s, fresh_bytes = timed_download(relay, sshd, folder, source, copy, False)
    os.remove(copy)
    with CuttingRelay(sshd.port, cut_after=[int(FILE_SIZE * CUT_SHARE)]) as relay:
        try:
            with session_through(relay, sshd, folder, True) as session:
                session.download(source, copy)
        except tarnwick_sftp.SftpError:
            pass
        partial = os.path.getsize(copy)
        resumed_s, resumed_bytes = timed_download(relay, sshd, folder, source, copy, True)
    return {
        'fresh_s': round(fresh_s, 3),
        'fresh_bytes': fresh_bytes,
        'partial_bytes': partial,
        'resumed_s': round(resumed_s, 3),
        'resumed_bytes': resumed_bytes,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder, SshdServer() as sshd:
        source = os.path.join(folder, 'source.bin')
        write_source(source)
        rounds = [one_round(sshd, folder, source) for _ in range(args.rounds)]
    median = {key: statistics.median(r[key] for r in rounds) for key in rounds[0]}
    print(json.dumps({'file_bytes': FILE_SIZE, 'median': median, 'rounds': rounds}, indent=1))


if __name__ == '__main__':
    main()
