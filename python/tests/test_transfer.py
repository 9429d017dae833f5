"""Transfers on a worker thread with progress callbacks and cancellation, against sshd."""

import dataclasses
import hashlib
import os

import pytest

import tarnwick_sftp
from tarnwick_sftp import Progress, TransferCancelled

POLL_INTERVAL_S = 0.01
# Big enough that a transfer is still running at the first poll; sparse, so it costs no disk.
CANCEL_FILE_SIZE = 256 * 1024 * 1024
ROUND_TRIP_SIZE = 3 * 1024 * 1024 + 123


def sha256_of(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class CallbackAbort(Exception):
    pass


def abort(_progress):
    raise CallbackAbort()


def interrupt(_progress):
    raise KeyboardInterrupt()


@pytest.fixture
def session(connect):
    return connect()


@pytest.fixture
def big_remote(tmp_path):
    path = tmp_path / 'big.bin'
    with open(path, 'wb') as f:
        f.truncate(CANCEL_FILE_SIZE)
    return str(path)


def assert_progress(seen, direction, name, size):
    """Running records with growing counts, then exactly one final, successful record."""
    assert seen
    assert all(isinstance(record, Progress) for record in seen)
    *running, final = seen
    counts = [record.transferred for record in seen]
    assert counts == sorted(counts)
    for record in running:
        assert (record.active, record.finished, record.direction, record.name, record.total) == (
            True,
            False,
            direction,
            name,
            size,
        )
    assert final == dataclasses.replace(
        final,
        active=False,
        finished=True,
        cancelled=False,
        error='',
        direction=direction,
        name=name,
        transferred=size,
        total=size,
        percent=100.0,
    )


@pytest.mark.parametrize(
    'protocol, mode, remote_mode, upload_line, download_line',
    [
        ('sftp', None, '-rw-r--r--', 'UPLOAD OK source.bin', 'DOWNLOAD OK'),
        ('scp', 0o600, '-rw-------', 'SCP UPLOAD OK source.bin', 'SCP DOWNLOAD OK'),
    ],
)
def test_round_trip_keeps_content_and_reports_progress(
    session, tmp_path, log, protocol, mode, remote_mode, upload_line, download_line
):
    source = tmp_path / 'source.bin'
    source.write_bytes(os.urandom(ROUND_TRIP_SIZE))
    remote = str(tmp_path / ('remote-%s.bin' % protocol))
    back = tmp_path / ('back-%s.bin' % protocol)

    seen = []
    final = session.upload(
        source,
        remote,
        protocol=protocol,
        mode=mode,
        progress=seen.append,
        poll_interval=POLL_INTERVAL_S,
    )
    assert_progress(seen, 'upload', 'source.bin', ROUND_TRIP_SIZE)
    assert final == seen[-1]
    assert sha256_of(remote) == sha256_of(source)
    assert session.stat(remote).mode == remote_mode

    seen = []
    session.download(
        remote, back, protocol=protocol, progress=seen.append, poll_interval=POLL_INTERVAL_S
    )
    assert_progress(seen, 'download', os.path.basename(remote), ROUND_TRIP_SIZE)
    assert sha256_of(back) == sha256_of(source)

    lines = log()
    assert upload_line in lines
    assert '%s %s' % (download_line, os.path.basename(remote)) in lines


@pytest.mark.parametrize(
    'callback, expected',
    [
        (lambda _progress: False, TransferCancelled),
        (abort, CallbackAbort),
        (interrupt, KeyboardInterrupt),
    ],
    ids=['callback returns False', 'callback raises', 'KeyboardInterrupt'],
)
def test_cancel_stops_the_download_and_removes_the_partial_file(
    session, big_remote, tmp_path, log, callback, expected
):
    local = tmp_path / 'partial.bin'
    with pytest.raises(expected) as caught:
        session.download(big_remote, local, progress=callback, poll_interval=POLL_INTERVAL_S)
    if expected is TransferCancelled:
        assert caught.value.message == 'transfer cancelled'
    assert not local.exists()
    record = tarnwick_sftp.progress()
    assert (record.cancelled, record.finished, record.error) == (True, True, 'cancelled')
    assert record.transferred < CANCEL_FILE_SIZE
    assert 'DOWNLOAD CANCELLED ' + big_remote in log()
    # The session stays usable after a cancelled transfer.
    assert session.stat(big_remote).size == CANCEL_FILE_SIZE


def test_calls_that_never_wait_work_while_a_transfer_runs(session, big_remote, tmp_path):
    copy = str(tmp_path / 'copy.bin')
    answers = {}

    def look_around(progress):
        if not progress.active:
            return None  # the final record, after the transfer
        # Runs on the calling thread while the worker holds the session.
        answers['local'] = {entry.name for entry in tarnwick_sftp.list_local(tmp_path)}
        answers['log'] = tarnwick_sftp.get_log()[-1].line
        answers['connected'] = session.is_connected()
        answers['auth'] = session.info().auth
        answers['still running'] = tarnwick_sftp.progress().active
        return False

    with pytest.raises(TransferCancelled):
        session.download(big_remote, copy, progress=look_around, poll_interval=POLL_INTERVAL_S)
    assert answers == {
        'local': {'..', 'big.bin', 'copy.bin'},
        'log': 'DOWNLOAD %s -> %s (%d bytes)' % (big_remote, copy, CANCEL_FILE_SIZE),
        'connected': True,
        'auth': 'publickey',
        'still running': True,
    }


def test_protocol_and_mode_are_checked(session, tmp_path):
    source = tmp_path / 'source.bin'
    with pytest.raises(ValueError):
        session.download(source, source, protocol='ftp')
    with pytest.raises(ValueError):
        session.upload(source, source, mode=0o600)
