"""Fixtures shared by the binding's tests: real servers on 127.0.0.1, started once per module."""

import pytest

import tarnwick_sftp
from servers import ScriptServer, SshdServer


@pytest.fixture(scope='module')
def sshd():
    with SshdServer() as server:
        yield server


@pytest.fixture(scope='module')
def script_server():
    with ScriptServer() as server:
        yield server


@pytest.fixture
def connect(sshd):
    """Opens a key-login session to sshd that checks its host key against its known_hosts file;
    every session it opened is closed at the end of the test."""
    opened = []

    def open_session(**settings):
        settings = dict(
            dict(
                host=sshd.host,
                port=sshd.port,
                user=sshd.user,
                private_key=sshd.key_path,
                known_hosts=sshd.known_hosts,
            ),
            **settings
        )
        session = tarnwick_sftp.Session(**settings)
        opened.append(session)
        return session

    yield open_session
    for session in opened:
        session.close()


@pytest.fixture
def log():
    """Clears the activity log; calling the fixture's value returns the lines logged since."""
    tarnwick_sftp.clear_log()
    return lambda: [entry.line for entry in tarnwick_sftp.get_log()]
