"""error_detail=True: a failure whose reason the library knows is also the OSError of that reason
(FileNotFoundError, PermissionError, ...), with errno and filename, and still the SftpError of its
kind. The classes come from the message catalogue's reasons, not from a list kept here."""

import errno
import os

import pytest

import tarnwick_sftp
from tarnwick_sftp import (
    AuthenticationFailed,
    LocalPathError,
    RemotePathError,
    Session,
    SftpError,
)
from tarnwick_sftp.errors import CATALOGUE, detailed_error

from servers import SshdServer

REASONS = CATALOGUE['reasons']


@pytest.mark.parametrize('reason', REASONS, ids=[reason['name'] for reason in REASONS])
def test_each_reason_of_the_catalogue_gives_its_os_error(reason):
    message = "cannot stat '/srv/a' %s" % reason['hint']
    error = detailed_error(message)
    assert isinstance(error, RemotePathError) and error.message == message == str(error)
    code = getattr(errno, reason['errno'], None) if reason['errno'] else None
    if code is None:
        assert not isinstance(error, OSError)
    else:
        assert isinstance(error, type(OSError(code, '')))
        assert (error.errno, error.filename) == (code, '/srv/a')


def test_a_message_without_a_reason_is_no_os_error():
    # The message's own guess is no reason, and a message that takes none stays as it is.
    for message in (
        "cannot create remote file '/a' (permission denied?)",
        "cannot send '/a' over SCP (file name too long)",
        "cannot stat '/a'",
    ):
        assert detailed_error(message) is None


def expect_os_error(call, kind, os_kind, code, message, filename):
    with pytest.raises(kind) as caught:
        call()
    error = caught.value
    assert isinstance(error, os_kind) and isinstance(error, SftpError)
    assert (error.message, error.errno, error.filename) == (message, code, filename)
    assert error.strerror == os.strerror(code)


def test_remote_and_local_path_failures(connect, tmp_path):
    missing = str(tmp_path / 'missing')
    into_missing = missing + '/f'
    local = str(tmp_path / 'local.bin')
    with open(local, 'wb') as f:
        f.write(b'data')
    ENOENT = errno.ENOENT
    cases = [
        (
            lambda s: s.stat(missing),
            RemotePathError,
            "cannot stat '%s' (no such file)" % missing,
            missing,
        ),
        (
            lambda s: s.download(missing, local + '.down'),
            RemotePathError,
            "cannot open remote file '%s' (no such file)" % missing,
            missing,
        ),
        (
            lambda s: s.upload(local, into_missing),
            RemotePathError,
            "cannot create remote file '%s' (no such file)" % into_missing,
            into_missing,
        ),
        (
            lambda s: s.upload(missing, local + '.up'),
            LocalPathError,
            "cannot read local file '%s' (no such file)" % missing,
            missing,
        ),
        (
            lambda s: s.download(local, into_missing),
            LocalPathError,
            "cannot write local file '%s' (no such file)" % into_missing,
            into_missing,
        ),
        (
            lambda s: tarnwick_sftp.list_local(missing),
            LocalPathError,
            "cannot list local folder '%s' (no such file)" % missing,
            missing,
        ),
    ]
    with connect(error_detail=True) as session:
        for call, kind, message, filename in cases:
            expect_os_error(
                lambda: call(session), kind, FileNotFoundError, ENOENT, message, filename
            )
        # A rename names both paths.
        with pytest.raises(FileNotFoundError) as caught:
            session.rename(missing, local + '.moved')
        assert (caught.value.filename, caught.value.filename2) == (missing, local + '.moved')
        # OpenSSH's answer to a folder that exists is a plain failure: no errno to give.
        with pytest.raises(RemotePathError) as caught:
            session.mkdir(str(tmp_path))
        assert not isinstance(caught.value, OSError)
        assert caught.value.message == "cannot create directory '%s' (failure)" % tmp_path


def test_without_error_detail_the_kinds_are_as_before(connect, tmp_path):
    missing = str(tmp_path / 'missing')
    with connect() as session:
        with pytest.raises(RemotePathError) as caught:
            session.stat(missing)
    assert type(caught.value) is RemotePathError
    assert caught.value.message == "cannot stat '%s'" % missing


def test_openssh_permission_denied_is_a_permission_error(tmp_path):
    # The tests run as root, whom file permissions do not stop: sftp-server refuses the requests.
    path = str(tmp_path / 'f')
    with open(path, 'wb') as f:
        f.write(b'data')
    refusing = ['ForceCommand internal-sftp -P open,mkdir,remove,setstat']
    with SshdServer(options=refusing) as sshd, Session(
        host=sshd.host,
        port=sshd.port,
        user=sshd.user,
        private_key=sshd.key_path,
        known_hosts=sshd.known_hosts,
        error_detail=True,
    ) as session:
        cases = [
            (lambda: session.download(path, path + '.down'), "cannot open remote file '%s'", path),
            (lambda: session.mkdir(path + '.d'), "cannot create directory '%s'", path + '.d'),
            (lambda: session.delete(path), "cannot delete '%s'", path),
            (lambda: session.chmod(path, 0o600), "cannot chmod '%s'", path),
        ]
        for call, text, filename in cases:
            message = text % filename + ' (permission denied)'
            expect_os_error(call, RemotePathError, PermissionError, errno.EACCES, message, filename)


def test_a_missing_key_file_is_no_authentication_failure(sshd, tmp_path):
    key = str(tmp_path / 'no-key')
    settings = dict(host=sshd.host, port=sshd.port, user=sshd.user, private_key=key)
    settings.update(known_hosts=sshd.known_hosts)
    with pytest.raises(LocalPathError) as caught:
        Session(error_detail=True, **settings)
    assert isinstance(caught.value, FileNotFoundError)
    assert not isinstance(caught.value, AuthenticationFailed)
    assert caught.value.message == "cannot read private key file '%s' (no such file)" % key
    assert caught.value.filename == key
    # Without the key, it is refused like a key the server refuses, as before.
    with pytest.raises(AuthenticationFailed):
        Session(**settings)
