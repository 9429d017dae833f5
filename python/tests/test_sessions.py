"""Several sessions in one process, each in a copy of the library of its own: three sessions on
two servers at once, with transfers in parallel; closing one leaves the others working, and no
copy of the library is left on disk."""

import fnmatch
import glob
import os
import tempfile
import threading
import time

import pytest

import tarnwick_sftp
from tarnwick_sftp import NotConnected
from servers import SshdServer

# Sparse: big enough that three transfers are still running when the last one starts.
TRANSFER_SIZE = 512 * 1024 * 1024
JOIN_TIMEOUT_S = 120
COPY_FOLDERS = os.path.join(tempfile.gettempdir(), 'tarnwick-sftp-*')


@pytest.fixture(scope='module')
def second_sshd():
    with SshdServer() as server:
        yield server


def open_session(server):
    return tarnwick_sftp.Session(
        host=server.host,
        port=server.port,
        user=server.user,
        private_key=server.key_path,
        known_hosts=server.known_hosts,
    )


def loaded_copies():
    """The library files this process has mapped, by path."""
    with open('/proc/self/maps') as f:
        return {
            line.split(None, 5)[5].strip()
            for line in f
            if line.count(' ') >= 5 and 'tarnwick-libssh2-sftp-client-transfer' in line
        }


def test_three_sessions_on_two_servers_transfer_in_parallel(sshd, second_sshd, tmp_path):
    copies_before = set(glob.glob(COPY_FOLDERS))
    servers = [sshd, second_sshd, sshd]
    sessions = [open_session(server) for server in servers]
    try:
        infos = [session.info() for session in sessions]
        assert [info.port for info in infos] == [server.port for server in servers]
        assert all(info.connected for info in infos)
        # Each session has its own copy of the library, loaded under a path of its own.
        assert len(loaded_copies()) >= 3

        sources = []
        for index in range(3):
            source = tmp_path / ('source%d.bin' % index)
            with open(source, 'wb') as f:
                f.write(b'%d' % index)
                f.truncate(TRANSFER_SIZE)
            sources.append(source)
        started, ended, failures = [None] * 3, [None] * 3, []

        def download(index):
            def progress(record):
                if record.active and started[index] is None:
                    started[index] = time.monotonic()

            try:
                sessions[index].download(
                    str(sources[index]),
                    str(tmp_path / ('copy%d' % index)),
                    progress=progress,
                    poll_interval=0.01,
                )
            except BaseException as error:  # reported by the main thread
                failures.append(error)
            ended[index] = time.monotonic()

        threads = [threading.Thread(target=download, args=(index,)) for index in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(JOIN_TIMEOUT_S)
        assert not failures
        # All three ran at once: each had begun before any had ended.
        assert max(started) < min(ended)
        for index in range(3):
            copy = tmp_path / ('copy%d' % index)
            with open(copy, 'rb') as f:
                assert f.read(1) == b'%d' % index
            assert copy.stat().st_size == TRANSFER_SIZE
            copy.unlink()

        sessions[1].close()
        assert not sessions[1].is_connected()
        with pytest.raises(NotConnected):
            sessions[1].stat(str(tmp_path))
        for session in (sessions[0], sessions[2]):
            assert session.is_connected()
            assert {entry.name for entry in session.list_dir(str(tmp_path))} == {
                source.name for source in sources
            }
    finally:
        for session in sessions:
            session.close()
    assert set(glob.glob(COPY_FOLDERS)) == copies_before
    # A copy still mapped has lost its file; the library the tests load from the build stays.
    assert all(
        path.endswith('(deleted)') or not fnmatch.fnmatch(path, COPY_FOLDERS + '/*')
        for path in loaded_copies()
    )


def test_a_closed_sessions_copy_serves_the_next_session(sshd, tmp_path):
    first, second = open_session(sshd), open_session(sshd)
    loaded = loaded_copies()
    second.close()
    with open_session(sshd) as third:
        assert loaded_copies() == loaded
        assert third.realpath(str(tmp_path)) == os.path.realpath(tmp_path)
    first.close()
