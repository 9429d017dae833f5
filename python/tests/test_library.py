"""Functions that need no session: version, local listing, log, progress, finding the library."""

import os
import subprocess
import sys
import time

import pytest

import tarnwick_sftp
from tarnwick_sftp import FileEntry, LocalPathError, LogEntry, Progress, SessionInfo

PACKAGE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)


def test_version():
    assert tarnwick_sftp.version() == '1.1.1'


@pytest.mark.parametrize(
    'configured, expected',
    [
        ('/nonexistent/lib.so', "TARNWICK_SFTP_LIBRARY names '/nonexistent/lib.so'"),
        ('', 'cannot find tarnwick-libssh2-sftp-client-transfer.so'),
    ],
)
def test_import_fails_clearly_without_the_library(tmp_path, configured, expected):
    # A copy of the package without the shared object that a build puts inside it.
    package = tmp_path / 'tarnwick_sftp'
    package.mkdir()
    source = os.path.join(PACKAGE_ROOT, 'tarnwick_sftp')
    for name in os.listdir(source):
        if name.endswith('.py'):
            with open(os.path.join(source, name), 'rb') as f:
                (package / name).write_bytes(f.read())
    env = dict(os.environ, TARNWICK_SFTP_LIBRARY=configured, PYTHONPATH=str(tmp_path))
    run = subprocess.run(
        [sys.executable, '-c', 'import tarnwick_sftp'],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode != 0
    assert 'ImportError: ' + expected in run.stderr


def test_list_local_describes_entries(tmp_path):
    data = tmp_path / 'data.bin'
    data.write_bytes(b'12345')
    data.chmod(0o640)
    (tmp_path / 'sub').mkdir(0o750)
    os.symlink('sub', tmp_path / 'link')
    os.symlink('missing', tmp_path / 'dangling')
    st = data.stat()

    entries = {entry.name: entry for entry in tarnwick_sftp.list_local(tmp_path)}

    assert set(entries) == {'..', 'data.bin', 'sub', 'link'}
    assert entries['data.bin'] == FileEntry(
        name='data.bin',
        is_dir=False,
        size=5,
        mtime=int(st.st_mtime),
        mode='-rw-r-----',
        uid=st.st_uid,
        gid=st.st_gid,
    )
    assert all(entries[name].is_dir for name in ('sub', 'link', '..'))
    assert entries['sub'].mode == 'drwxr-x---'


@pytest.mark.parametrize('name', ['missing', 'data.bin'])
def test_list_local_of_no_folder_raises_local_path_error(tmp_path, name):
    (tmp_path / 'data.bin').write_bytes(b'')
    path = str(tmp_path / name)
    with pytest.raises(LocalPathError) as caught:
        tarnwick_sftp.list_local(path)
    assert caught.value.message == "cannot list local folder '%s'" % path
    assert str(caught.value) == caught.value.message
    assert tarnwick_sftp.last_error() == caught.value.message


def test_text_with_a_null_byte_is_refused():
    with pytest.raises(ValueError):
        tarnwick_sftp.list_local('/tmp\0/etc')


def test_log_progress_and_description_without_a_session(log):
    before_ms = time.time_ns() // 1_000_000
    tarnwick_sftp.cancel()
    after_ms = time.time_ns() // 1_000_000

    (entry,) = tarnwick_sftp.get_log()
    assert isinstance(entry, LogEntry)
    assert entry.line == 'CANCEL requested'
    assert before_ms <= entry.ts_ms <= after_ms
    tarnwick_sftp.clear_log()
    assert tarnwick_sftp.get_log() == []

    assert tarnwick_sftp.progress() == Progress(
        active=False,
        direction='download',
        name='',
        transferred=0,
        total=0,
        percent=0.0,
        bytes_per_sec=0,
        elapsed_ms=0,
        cancelled=False,
        finished=False,
        error='',
    )
    assert tarnwick_sftp.session_description() == SessionInfo(
        connected=False, host='', port=22, user='', banner='', fingerprint='', home='', auth=''
    )


def test_records_skip_members_a_newer_library_adds():
    item = dict(
        name='a', is_dir=False, size=1, mtime=2, mode='-rw-r--r--', uid=3, gid=4, newer_member=True
    )
    assert FileEntry.from_json(item) == FileEntry('a', False, 1, 2, '-rw-r--r--', 3, 4)
