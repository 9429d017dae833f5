"""Sessions against real servers: logins, parsed lookups, management, one session per process,
listings larger than a page, folders copied whole."""

import os
import stat
import subprocess
import time
import warnings

import pytest

import tarnwick_sftp
from tarnwick_sftp import (
    AuthenticationFailed,
    FileEntry,
    LocalPathError,
    NotConnected,
    RemotePathError,
    Session,
    SessionInfo,
)

# Enough entries with long names that the listing overflows the library's 512 KiB result buffer.
LONG_NAME_LENGTH = 250
OVERFLOWING_ENTRIES = 1800
AGENT_START_POLLS = 100
# A folder path so long that the library's "LIST <path> (<n> entries)" log line loses its count.
LONG_PATH_LENGTH = 240
PATH_COMPONENT = 'd' * 60


def expected_entry(path, name, mode):
    st = os.stat(path)
    return FileEntry(
        name=name,
        is_dir=os.path.isdir(path),
        size=st.st_size,
        mtime=int(st.st_mtime),
        mode=mode,
        uid=st.st_uid,
        gid=st.st_gid,
    )


def test_listing_stat_and_realpath_are_parsed(connect, sshd, tmp_path):
    data = tmp_path / 'a.txt'
    data.write_bytes(b'abc')
    data.chmod(0o640)
    sub = tmp_path / 'sub'
    sub.mkdir(0o750)
    folder = str(tmp_path)

    with connect(fingerprint=sshd.fingerprint) as session:
        assert session.is_connected()
        info = session.info()
        assert isinstance(info, SessionInfo)
        assert (info.connected, info.auth, info.fingerprint, info.port, info.user) == (
            True,
            'publickey',
            sshd.fingerprint,
            sshd.port,
            sshd.user,
        )

        entries = {entry.name: entry for entry in session.list_dir(folder)}
        assert set(entries) == {'a.txt', 'sub'}
        assert entries['a.txt'] == expected_entry(data, 'a.txt', '-rw-r-----')
        assert entries['sub'] == expected_entry(sub, 'sub', 'drwxr-x---')
        # stat names the entry by the path as given.
        assert session.stat(str(sub)) == expected_entry(sub, str(sub), 'drwxr-x---')
        assert session.realpath(str(sub) + '/..') == os.path.realpath(folder)
        assert session.realpath() == info.home

    assert not session.is_connected()
    with pytest.raises(NotConnected) as caught:
        session.list_dir(folder)
    assert caught.value.message == 'not connected'


def test_a_session_beyond_the_limit_is_refused_and_leaves_the_others_open(connect, tmp_path):
    limit = tarnwick_sftp.session_limit()
    tarnwick_sftp.set_session_limit(2)
    try:
        first, second = connect(), connect()
        with pytest.raises(tarnwick_sftp.TooManySessions) as caught:
            connect()
        assert isinstance(caught.value, tarnwick_sftp.ConnectFailed)
        assert caught.value.message == (
            '2 sessions are open in this process, the limit: close one first, or raise the '
            'limit with tarnwick_sftp.set_session_limit()'
        )
        assert first.is_connected() and second.is_connected()
        assert first.stat(str(tmp_path)).is_dir
        first.close()
        with connect() as third:  # once one is closed
            assert third.stat(str(tmp_path)).is_dir
            assert second.stat(str(tmp_path)).is_dir
    finally:
        tarnwick_sftp.set_session_limit(limit)


def test_unicode_names_round_trip(connect, tmp_path, log):
    folder = str(tmp_path / 'Ordner ü 東京')
    name = 'Grüße "zitat" \\ ✓.txt'
    renamed = 'Ümbenannt – ✓.txt'
    source = tmp_path / 'lokal ✓.txt'
    back = tmp_path / 'zurück ✓.txt'
    content = 'Inhalt ✓\n'.encode()
    source.write_bytes(content)

    with connect() as session:
        session.mkdir(folder)
        session.upload(source, folder + '/' + name)
        assert {entry.name for entry in session.list_dir(folder)} == {name}
        assert session.stat(folder + '/' + name).name == folder + '/' + name
        session.rename(folder + '/' + name, folder + '/' + renamed)
        session.chmod(folder + '/' + renamed, 0o600)
        assert session.stat(folder + '/' + renamed).mode == '-rw-------'
        session.download(folder + '/' + renamed, back)
        assert back.read_bytes() == content
        assert 'zurück ✓.txt' in {entry.name for entry in tarnwick_sftp.list_local(tmp_path)}
        session.delete(folder + '/' + renamed)
        session.rmdir(folder)
        assert not os.path.exists(folder)

    lines = log()
    for line in (
        'MKDIR ' + folder,
        'RENAME %s/%s -> %s/%s' % (folder, name, folder, renamed),
        'CHMOD 600 %s/%s' % (folder, renamed),
        'DOWNLOAD OK ' + renamed,
        'RMDIR ' + folder,
    ):
        assert line in lines


def test_password_login(script_server):
    (script_server.root_path / 'hello.txt').write_bytes(b'hi')
    with Session(
        host=script_server.host,
        port=script_server.port,
        user=script_server.user,
        password=script_server.password,
        fingerprint=script_server.fingerprint,
        known_hosts=None,
    ) as session:
        assert session.info().auth == 'password'
        assert {entry.name for entry in session.list_dir('/')} == {'hello.txt'}
        assert session.stat('/hello.txt').size == 2


def test_refused_password_raises_and_is_logged(script_server, log):
    with pytest.raises(AuthenticationFailed) as caught:
        Session(
            host=script_server.host,
            port=script_server.port,
            user=script_server.user,
            password='wrong "quoted" \\ password',
            fingerprint=script_server.fingerprint,
            known_hosts=None,
        )
    assert caught.value.message == "authentication failed for user 'tester' (password)"
    assert log() == ['AUTH FAILED tester@127.0.0.1:%d' % script_server.port]


def fill_folder(folder, entries):
    """Makes entries empty files with long names in folder."""
    for number in range(entries):
        (folder / ('%05d' % number).ljust(LONG_NAME_LENGTH, 'x')).touch()


@pytest.fixture(scope='module')
def crowded_folder(tmp_path_factory):
    """A folder whose listing does not fit the library's result buffer."""
    folder = tmp_path_factory.mktemp('crowded')
    fill_folder(folder, OVERFLOWING_ENTRIES)
    return str(folder)


def test_a_folder_larger_than_a_page_is_listed_whole(connect, crowded_folder):
    # The listing comes in pages: every entry once, under every incomplete choice, no warning.
    expected = sorted(os.listdir(crowded_folder))
    with connect() as session:
        with warnings.catch_warnings():
            warnings.simplefilter('error')
            for incomplete in ('warn', 'raise', 'ignore'):
                names = [
                    entry.name for entry in session.list_dir(crowded_folder, incomplete=incomplete)
                ]
                assert sorted(names) == expected
            assert [e.name for e in session.list_dir(crowded_folder, keep_dots=True)].count(
                '..'
            ) == 1
        with pytest.raises(ValueError):
            session.list_dir(crowded_folder, incomplete='silently')


def long_path_folder(base, entries):
    folder = base
    while len(str(folder)) < LONG_PATH_LENGTH:
        folder = folder / PATH_COMPONENT
    folder.mkdir(parents=True)
    fill_folder(folder, entries)
    return str(folder)


def test_a_big_folder_under_a_long_path_is_listed_whole(connect, tmp_path):
    # Its LIST log line loses the count, which once left the listing unproven.
    folder = long_path_folder(tmp_path, OVERFLOWING_ENTRIES)
    with connect() as session:
        with warnings.catch_warnings():
            warnings.simplefilter('error')
            assert len(session.list_dir(folder)) == OVERFLOWING_ENTRIES


def make_tree(root):
    (root / 'a' / 'b').mkdir(parents=True)
    (root / 'empty').mkdir()
    (root / 'top.txt').write_bytes(b'top')
    (root / 'a' / 'one').write_bytes(b'1' * 70000)
    (root / 'a' / 'b' / 'two').write_bytes(b'')
    (root / 'link').symlink_to('top.txt')


def tree_of(root):
    out = {}
    for base, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            out[rel] = None if os.path.isdir(path) else open(path, 'rb').read()
    return out


def test_recursive_copies_a_folder_both_ways(connect, tmp_path):
    source = tmp_path / 'source'
    make_tree(source)
    remote = str(tmp_path / 'remote')
    back = str(tmp_path / 'back')
    with connect() as session:
        # Without recursive a folder is refused before anything is made.
        with pytest.raises(LocalPathError):
            session.upload(source, remote)
        assert not os.path.exists(remote)
        record = session.upload(source, remote, recursive=True)
        assert (record.files_done, record.files_total, record.files_skipped) == (3, 3, 1)
        assert record.name == 'source'
        with pytest.raises(RemotePathError):
            session.download(remote, back)
        assert not os.path.exists(back)
        record = session.download(remote, back, recursive=True)
        assert (record.files_done, record.transferred) == (3, 70003)
    expected = tree_of(source)
    del expected['link']  # links are skipped, not followed
    assert tree_of(remote) == expected
    assert tree_of(back) == expected


def test_a_key_held_in_memory_logs_in(sshd):
    with open(sshd.key_path) as f:
        key_text = f.read()
    with Session(
        host=sshd.host,
        port=sshd.port,
        user=sshd.user,
        private_key_data=key_text,
        known_hosts=sshd.known_hosts,
    ) as session:
        assert session.info().auth == 'publickey'


@pytest.fixture
def ssh_agent(sshd, tmp_path, monkeypatch):
    """An ssh-agent holding the test key, named by SSH_AUTH_SOCK for the test."""
    socket_path = str(tmp_path / 'agent.sock')
    agent = subprocess.Popen(
        ['/usr/bin/ssh-agent', '-D', '-a', socket_path],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        for _ in range(AGENT_START_POLLS):
            if os.path.exists(socket_path):
                break
            time.sleep(0.05)
        subprocess.run(
            ['/usr/bin/ssh-add', '-q', sshd.key_path],
            check=True,
            timeout=30,
            env=dict(os.environ, SSH_AUTH_SOCK=socket_path),
        )
        monkeypatch.setenv('SSH_AUTH_SOCK', socket_path)
        yield socket_path
    finally:
        agent.kill()
        agent.wait()


def test_the_ssh_agent_logs_in(sshd, ssh_agent):
    with Session(
        host=sshd.host, port=sshd.port, user=sshd.user, agent=True, known_hosts=sshd.known_hosts
    ) as session:
        assert session.info().auth == 'agent'


@pytest.mark.parametrize(
    'keep_dots, names', [(False, {'a.txt', 'sub', 'link'}), (True, {'..', 'a.txt', 'sub', 'link'})]
)
def test_listings_leave_out_the_dot_entries_and_give_an_integer_mode(
    connect, tmp_path, keep_dots, names
):
    (tmp_path / 'a.txt').write_bytes(b'abc')
    (tmp_path / 'a.txt').chmod(0o640)
    (tmp_path / 'sub').mkdir(0o750)
    os.symlink('a.txt', tmp_path / 'link')
    with connect() as session, warnings.catch_warnings():
        warnings.simplefilter('error')  # the listing is whole, though entries are left out
        entries = {
            entry.name: entry for entry in session.list_dir(str(tmp_path), keep_dots=keep_dots)
        }
    assert set(entries) == names
    for name in ('a.txt', 'sub', 'link'):
        assert entries[name].st_mode == os.lstat(tmp_path / name).st_mode & ~0o7000, name
    assert stat.S_ISDIR(entries['sub'].st_mode) and stat.S_ISLNK(entries['link'].st_mode)
    assert stat.S_IMODE(entries['a.txt'].st_mode) == 0o640


def test_exists_mkdir_with_parents_and_remove_tree(connect, tmp_path):
    (tmp_path / 'file').write_bytes(b'x')
    os.symlink('missing', tmp_path / 'dangling')
    outside = tmp_path / 'outside'
    outside.mkdir()
    (outside / 'kept.txt').write_bytes(b'kept')
    with connect() as session:
        for name, expected in [
            ('file', True),
            ('.', True),
            ('missing', False),
            ('dangling', False),
        ]:
            assert session.exists(str(tmp_path / name)) is expected, name

        deep = tmp_path / 'a' / 'b' / 'c'
        with pytest.raises(RemotePathError):
            session.mkdir(str(deep))
        session.mkdir(str(deep), parents=True)
        assert deep.is_dir()
        session.mkdir(str(deep), parents=True)  # already there, as mkdir -p
        with pytest.raises(RemotePathError):
            session.mkdir(str(tmp_path / 'file' / 'sub'), parents=True)

        (deep / 'f.txt').write_bytes(b'f')
        (tmp_path / 'a' / 'g.txt').write_bytes(b'g')
        os.symlink(str(outside), tmp_path / 'a' / 'b' / 'link')
        session.remove_tree(str(tmp_path / 'a'))
        assert not (tmp_path / 'a').exists()
        assert (outside / 'kept.txt').read_bytes() == b'kept'  # the link was not followed

        session.mkdir(str(deep), parents=True)
        session.rmdir(str(tmp_path / 'a'), recursive=True)
        assert not (tmp_path / 'a').exists()
        with pytest.raises(RemotePathError):
            session.remove_tree(str(tmp_path / 'a'))
