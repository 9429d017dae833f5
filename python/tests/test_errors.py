"""The exception kinds: the binding's classes for the kinds of the library's message catalogue,
and each kind raised by the real library for the failure it names."""

import json
import os

import pytest

import tarnwick_sftp
from tarnwick_sftp import (
    AuthenticationFailed,
    ConnectFailed,
    HostKeyChanged,
    HostKeyError,
    HostKeyUnknown,
    LocalPathError,
    NotConnected,
    RemotePathError,
    Session,
    SftpError,
    TransferCancelled,
    TransferFailed,
)
from tarnwick_sftp.errors import MESSAGE_KINDS, host_key_error, kind_of

from servers import ScriptServer, free_port, known_hosts_line

SAMPLE_VALUES = {'text': "/srv/a path's name", 'number': '2222'}
ERROR_BUFFER_BYTES = 512

# The data file the build writes beside the library.
with open(
    os.path.join(os.path.dirname(tarnwick_sftp.LIBRARY_PATH), 'tarnwick-sftp-messages.json')
) as _file:
    CATALOGUE = json.load(_file)
MESSAGES = CATALOGUE['messages']

# The kinds of message each class is raised for: part of the binding's interface.
CLASS_KINDS = [
    (NotConnected, ['not_connected']),
    (ConnectFailed, ['configuration', 'connect', 'known_hosts']),
    (HostKeyUnknown, ['host_key_unknown']),
    (HostKeyChanged, ['host_key_changed']),
    (HostKeyError, ['host_key_revoked']),
    (AuthenticationFailed, ['authentication']),
    (RemotePathError, ['remote_path']),
    (LocalPathError, ['local_path']),
    (TransferCancelled, ['cancelled']),
    (TransferFailed, ['transfer_failed']),
]
KIND_CLASSES = {kind: kind_class for kind_class, kinds in CLASS_KINDS for kind in kinds}


def filled(message, values=None):
    """The message's text with the given values, else sample ones of each value's type."""
    if values is None:
        values = [SAMPLE_VALUES[argument['type']] for argument in message['arguments']]
    return message['pieces'][0] + ''.join(
        value + piece for value, piece in zip(values, message['pieces'][1:])
    )


def format_start(message, end):
    """The message's format up to its value number end."""
    return message['pieces'][0] + ''.join(
        argument['conversion'] + piece
        for argument, piece in zip(message['arguments'][:end], message['pieces'][1:])
    )


def test_every_kind_of_the_catalogue_has_its_class():
    assert sorted(CATALOGUE['kinds']) == sorted(KIND_CLASSES)
    assert {message['kind'] for message in MESSAGES} <= set(KIND_CLASSES)
    assert MESSAGE_KINDS == [
        (message['format'], KIND_CLASSES[message['kind']]) for message in MESSAGES
    ]


@pytest.mark.parametrize('message', MESSAGES, ids=[message['id'] for message in MESSAGES])
def test_every_message_of_the_catalogue_has_its_kind(message):
    kind = KIND_CLASSES[message['kind']]
    assert issubclass(kind, SftpError)
    assert kind_of(filled(message)) is kind
    # The library cuts a message at its buffer: a long text must not change the kind of the
    # message, unless the part before it is also how a message of another kind starts.
    for place, argument in enumerate(message['arguments']):
        if argument['type'] != 'text':
            continue
        start = format_start(message, place)
        if any(
            other['format'].startswith(start) and KIND_CLASSES[other['kind']] is not kind
            for other in MESSAGES
        ):
            continue
        values = [SAMPLE_VALUES[other['type']] for other in message['arguments']]
        values[place] = 'p' * ERROR_BUFFER_BYTES
        assert kind_of(filled(message, values)[: ERROR_BUFFER_BYTES - 1]) is kind


def test_an_unknown_message_has_no_kind():
    assert kind_of('a message no library version writes') is None


@pytest.mark.parametrize(
    'message',
    [message for message in MESSAGES if issubclass(KIND_CLASSES[message['kind']], HostKeyError)],
    ids=lambda message: message['id'],
)
def test_a_host_key_message_names_the_host_and_the_file(message):
    values = {'host': '10.0.0.1', 'port': '2222', 'known_hosts': "/home/ann/.ssh/known_hosts"}
    text = filled(message, [values[argument['name']] for argument in message['arguments']])
    error = host_key_error(KIND_CLASSES[message['kind']], text, None, None)
    names_file = 'known_hosts' in [argument['name'] for argument in message['arguments']]
    assert (error.host, error.port, error.known_hosts) == (
        '10.0.0.1',
        2222,
        values['known_hosts'] if names_file else None,
    )


# Each kind raised by the library itself, with its message.


def test_not_connected_after_close(connect):
    session = connect()
    session.close()
    with pytest.raises(NotConnected, match='^not connected$'):
        session.stat('/')


def test_connect_failures(sshd):
    closed_port = free_port()
    with pytest.raises(ConnectFailed) as caught:
        Session(
            host='127.0.0.1', port=closed_port, user='nobody', known_hosts=None, timeout_ms=2000
        )
    assert caught.value.message == 'cannot connect to 127.0.0.1:%d' % closed_port
    with pytest.raises(ConnectFailed, match="^'host' is required$"):
        Session(host='', user='nobody', known_hosts=None)


def script_session(server):
    """A session on the scripted server, which takes the password and any host key."""
    return Session(
        host=server.host,
        port=server.port,
        user=server.user,
        password=server.password,
        known_hosts=None,
    )


def test_sftp_refused_is_a_connect_failure():
    with ScriptServer(mode='no_sftp') as server:
        with pytest.raises(
            ConnectFailed, match='^server accepted the login but refused the SFTP subsystem$'
        ):
            script_session(server)


def test_refused_key_is_an_authentication_failure(sshd, tmp_path):
    with pytest.raises(AuthenticationFailed) as caught:
        Session(
            host=sshd.host,
            port=sshd.port,
            user='nobody-here',
            private_key=sshd.key_path,
            known_hosts=sshd.known_hosts,
        )
    assert caught.value.message == "authentication failed for user 'nobody-here' (publickey)"


def test_a_wrong_pin_is_a_changed_host_key(sshd):
    wrong = ':'.join(['00'] * 20)
    with pytest.raises(HostKeyChanged) as caught:
        Session(
            host=sshd.host,
            port=sshd.port,
            user=sshd.user,
            private_key=sshd.key_path,
            fingerprint=wrong,
            known_hosts=None,
        )
    error = caught.value
    assert error.message == 'host key of 127.0.0.1:%d does not match the expected fingerprint' % (
        sshd.port
    )
    assert (error.host, error.port, error.known_hosts) == ('127.0.0.1', sshd.port, None)


def test_path_failures(connect, tmp_path):
    missing = str(tmp_path / 'missing')
    local = str(tmp_path / 'local.bin')
    cases = [
        (
            lambda s: s.list_dir(missing),
            RemotePathError,
            "cannot open remote directory '%s'" % missing,
        ),
        (lambda s: s.stat(missing), RemotePathError, "cannot stat '%s'" % missing),
        (lambda s: s.realpath(missing + '/x'), RemotePathError, "cannot resolve '%s/x'" % missing),
        (
            lambda s: s.mkdir(missing + '/x'),
            RemotePathError,
            "cannot create directory '%s/x'" % missing,
        ),
        (
            lambda s: s.rmdir(missing),
            RemotePathError,
            "cannot remove directory '%s' (is it empty?)" % missing,
        ),
        (lambda s: s.delete(missing), RemotePathError, "cannot delete '%s'" % missing),
        (
            lambda s: s.rename(missing, local),
            RemotePathError,
            "cannot rename '%s' to '%s'" % (missing, local),
        ),
        (lambda s: s.chmod(missing, 0o600), RemotePathError, "cannot chmod '%s'" % missing),
        (lambda s: s.stat(''), RemotePathError, 'path is required'),
        (
            lambda s: s.download(missing, local),
            RemotePathError,
            "cannot open remote file '%s'" % missing,
        ),
        (
            lambda s: s.upload(missing, local, protocol='scp'),
            LocalPathError,
            "cannot read local file '%s'" % missing,
        ),
        (
            lambda s: s.download(os.path.abspath(__file__), missing + '/x'),
            LocalPathError,
            "cannot write local file '%s/x'" % missing,
        ),
    ]
    with connect() as session:
        for call, kind, message in cases:
            with pytest.raises(kind) as caught:
                call(session)
            assert (type(caught.value), caught.value.message) == (kind, message)
        # A failure leaves the session usable.
        assert [entry.name for entry in session.list_dir(str(tmp_path))] == []
    assert not os.path.exists(local)


def test_a_broken_transfer_is_a_transfer_failure(tmp_path):
    with ScriptServer(mode='read_fail') as server:
        (server.root_path / 'data.bin').write_bytes(os.urandom(256 * 1024))
        with script_session(server) as session:
            with pytest.raises(TransferFailed, match="^remote read failed for '/data.bin'$"):
                session.download('/data.bin', tmp_path / 'copy.bin')


def test_a_listing_the_server_breaks_off_is_a_path_failure():
    # The server sends two of the five names, then an entry cut off by its packet.
    with ScriptServer(mode='hostile_tree', param=2) as server:
        (server.root_path / 'cut').mkdir()
        for name in 'abcde':
            (server.root_path / 'cut' / name).write_bytes(b'x')
        with script_session(server) as session:
            for incomplete in ('warn', 'raise', 'ignore'):
                with pytest.raises(
                    RemotePathError, match="^cannot read remote directory '/cut' to its end$"
                ):
                    session.list_dir('/cut', incomplete=incomplete)


# Host-key checking against a known_hosts file.


def assert_describes_the_key(error, sshd, known_hosts):
    assert isinstance(error, HostKeyError)
    assert (
        error.host,
        error.port,
        error.known_hosts,
        error.key_type,
        error.fingerprint_sha256,
    ) == (sshd.host, sshd.port, str(known_hosts), sshd.host_key_type, sshd.fingerprint_sha256)


def test_an_unknown_host_is_refused_then_accepted(sshd, tmp_path):
    known_hosts = tmp_path / 'known_hosts'
    known_hosts.write_text('')
    settings = dict(
        host=sshd.host,
        port=sshd.port,
        user=sshd.user,
        private_key=sshd.key_path,
        known_hosts=known_hosts,
    )
    with pytest.raises(HostKeyUnknown) as caught:
        Session(**settings)
    assert caught.value.message == 'host %s:%d is not in %s' % (sshd.host, sshd.port, known_hosts)
    assert_describes_the_key(caught.value, sshd, known_hosts)

    # Accepting exactly the key shown stores it; the next connect needs no acceptance.
    with Session(
        fingerprint=caught.value.fingerprint_sha256, accept_new_host_key=True, **settings
    ) as session:
        assert session.info().fingerprint_sha256 == sshd.fingerprint_sha256
    assert known_hosts.read_text() != ''
    Session(**settings).close()


def test_a_changed_key_is_refused(sshd, tmp_path):
    known_hosts = tmp_path / 'known_hosts'
    with open(sshd.key_path + '.pub') as f:  # an ed25519 key that is not the host's
        known_hosts.write_text(known_hosts_line(sshd.host, sshd.port, f.read()))
    with pytest.raises(HostKeyChanged) as caught:
        Session(
            host=sshd.host,
            port=sshd.port,
            user=sshd.user,
            private_key=sshd.key_path,
            known_hosts=known_hosts,
        )
    assert caught.value.message == 'host key of %s:%d has changed: it does not match %s' % (
        sshd.host,
        sshd.port,
        known_hosts,
    )
    assert_describes_the_key(caught.value, sshd, known_hosts)


def test_the_default_known_hosts_is_the_users_file(monkeypatch, tmp_path, sshd):
    monkeypatch.setenv('HOME', str(tmp_path))
    user_file = tmp_path / '.ssh' / 'known_hosts'
    user_file.parent.mkdir()
    settings = dict(host=sshd.host, port=sshd.port, user=sshd.user, private_key=sshd.key_path)
    user_file.write_text(known_hosts_line(sshd.host, sshd.port, sshd.host_key_line))
    Session(**settings).close()
    with open(sshd.key_path + '.pub') as f:  # not the host's key
        user_file.write_text(known_hosts_line(sshd.host, sshd.port, f.read()))
    with pytest.raises(HostKeyChanged) as caught:
        Session(**settings)
    assert caught.value.known_hosts == str(user_file)
    Session(known_hosts=None, **settings).close()
