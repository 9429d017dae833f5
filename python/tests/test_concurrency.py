"""Calls on two threads at once: each call's result and message stay its own, although the
library keeps one error message for the whole process."""

import threading

import pytest

import tarnwick_sftp
from tarnwick_sftp import HostKeyUnknown, LocalPathError, RemotePathError, SftpError

# Rounds of the call under test while the other thread keeps calling; on a library without the
# pairing nearly every refused connect and about one listing in a hundred lost its message.
CONNECT_ROUNDS = 40
LISTING_ROUNDS = 2000
# Transfers run while local listings do; a binding that read a failed transfer's message from
# the error buffer lost it in about one round in ten.
TRANSFER_ROUNDS = 300
JOIN_TIMEOUT_S = 60


def refused_as_unknown(sshd, known_hosts):
    def call():
        with pytest.raises(HostKeyUnknown) as caught:
            tarnwick_sftp.Session(
                host=sshd.host,
                port=sshd.port,
                user=sshd.user,
                private_key=sshd.key_path,
                known_hosts=known_hosts,
            )
        assert caught.value.message == 'host %s:%d is not in %s' % (
            sshd.host,
            sshd.port,
            known_hosts,
        )

    return call


def listed_locally(folder, names):
    def call():
        assert {entry.name for entry in tarnwick_sftp.list_local(folder)} == names

    return call


def refused_locally(folder):
    def call():
        with pytest.raises(LocalPathError) as caught:
            tarnwick_sftp.list_local(folder)
        assert caught.value.message == "cannot list local folder '%s'" % folder

    return call


def refused_remotely(session, directory):
    def call():
        with pytest.raises(RemotePathError) as caught:
            session.list_dir(directory)
        assert caught.value.message == "cannot open remote directory '%s'" % directory

    return call


def refused_transfer(session, remote, local, kind, message):
    def call():
        with pytest.raises(SftpError) as caught:
            session.download(remote, local)
        assert (type(caught.value), caught.value.message) == (kind, message)

    return call


def run_against(rounds, call, other):
    """Makes call() rounds times while another thread makes other() until then; both check
    their own outcome."""
    done = threading.Event()
    failures = []

    def keep_calling():
        try:
            while not done.is_set():
                other()
        except BaseException as error:  # handed to the test's thread
            failures.append(error)

    thread = threading.Thread(target=keep_calling)
    thread.start()
    try:
        for _ in range(rounds):
            call()
            if failures:
                break
    finally:
        done.set()
        thread.join(JOIN_TIMEOUT_S)
    if failures:
        raise failures[0]


@pytest.fixture
def unknown_to(tmp_path):
    """A known_hosts file that does not list the test server."""
    path = tmp_path / 'known_hosts'
    path.write_text('')
    return str(path)


@pytest.mark.parametrize('local', ['listed', 'refused'])
def test_a_refused_connect_keeps_its_message_while_local_listings_run(
    sshd, tmp_path, unknown_to, local
):
    other = (
        listed_locally(tmp_path, {'..', 'known_hosts'})
        if local == 'listed'
        else refused_locally(str(tmp_path / 'missing'))
    )
    run_against(CONNECT_ROUNDS, refused_as_unknown(sshd, unknown_to), other)


def test_a_refused_listing_keeps_its_message_while_local_listings_run(connect, tmp_path):
    (tmp_path / 'here').touch()
    with connect() as session:
        run_against(
            LISTING_ROUNDS,
            refused_remotely(session, 'no/such/dir'),
            listed_locally(tmp_path, {'..', 'here'}),
        )


@pytest.mark.parametrize('failing', ['remote', 'local'])
def test_a_failed_transfer_keeps_its_message_while_local_listings_fail(connect, tmp_path, failing):
    source = tmp_path / 'source'
    source.write_bytes(b'data')
    if failing == 'remote':
        remote, local = str(tmp_path / 'no-such-file'), str(tmp_path / 'copy')
        kind, message = RemotePathError, "cannot open remote file '%s'" % remote
    else:
        remote, local = str(source), str(tmp_path / 'no-such-folder' / 'copy')
        kind, message = LocalPathError, "cannot write local file '%s'" % local
    with connect() as session:
        run_against(
            TRANSFER_ROUNDS,
            refused_transfer(session, remote, local, kind, message),
            refused_locally(str(tmp_path / 'missing')),
        )
