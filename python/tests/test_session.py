"""Sessions against real servers: logins, parsed lookups, the library's messages, management."""

import os
import tempfile
import unittest

import tarnwick_sftp
from tarnwick_sftp import FileEntry, Session, SftpError

from servers import ScriptServer, SshdServer


def expected_entry(path, name, mode):
    st = os.stat(path)
    return FileEntry(name=name, is_dir=os.path.isdir(path), size=st.st_size,
                     mtime=int(st.st_mtime), mode=mode, uid=st.st_uid, gid=st.st_gid)


class KeyLoginTest(unittest.TestCase):
    """sshd on this machine: remote paths name the same files as local ones."""

    @classmethod
    def setUpClass(cls):
        cls.server = SshdServer()
        cls.addClassCleanup(cls.server.__exit__)

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix='tarnwick-py-')
        self.addCleanup(folder.cleanup)
        self.dir = folder.name

    def connect(self, **settings):
        return Session(host=self.server.host, port=self.server.port, user=self.server.user,
                       private_key=self.server.key_path, **settings)

    def test_listing_stat_and_realpath_are_parsed(self):
        data = os.path.join(self.dir, 'a.txt')
        with open(data, 'wb') as f:
            f.write(b'abc')
        os.chmod(data, 0o640)
        sub = os.path.join(self.dir, 'sub')
        os.mkdir(sub, 0o750)

        with self.connect(fingerprint=self.server.fingerprint) as session:
            self.assertTrue(session.is_connected())
            info = session.info()
            self.assertEqual((info['connected'], info['auth'], info['fingerprint'], info['port'],
                              info['user']),
                             (True, 'publickey', self.server.fingerprint, self.server.port,
                              self.server.user))

            entries = {entry.name: entry for entry in session.list_dir(self.dir)}
            self.assertEqual(set(entries), {'..', 'a.txt', 'sub'})
            self.assertEqual(entries['a.txt'], expected_entry(data, 'a.txt', '-rw-r-----'))
            self.assertEqual(entries['sub'], expected_entry(sub, 'sub', 'drwxr-x---'))
            # stat names the entry by the path as given.
            self.assertEqual(session.stat(sub), expected_entry(sub, sub, 'drwxr-x---'))
            self.assertEqual(session.realpath(sub + '/..'), os.path.realpath(self.dir))
            self.assertEqual(session.realpath(), info['home'])

        self.assertFalse(session.is_connected())
        with self.assertRaises(SftpError) as caught:
            session.list_dir(self.dir)
        self.assertEqual(caught.exception.message, 'not connected')

    def test_failures_raise_the_library_message(self):
        missing = os.path.join(self.dir, 'missing')
        local = os.path.join(self.dir, 'local.bin')
        cases = [
            (lambda s: s.list_dir(missing), "cannot open remote directory '%s'" % missing),
            (lambda s: s.stat(missing), "cannot stat '%s'" % missing),
            (lambda s: s.realpath(missing + '/x'), "cannot resolve '%s/x'" % missing),
            (lambda s: s.mkdir(missing + '/x'), "cannot create directory '%s/x'" % missing),
            (lambda s: s.rmdir(missing), "cannot remove directory '%s' (is it empty?)" % missing),
            (lambda s: s.delete(missing), "cannot delete '%s'" % missing),
            (lambda s: s.rename(missing, local), "cannot rename '%s' to '%s'" % (missing, local)),
            (lambda s: s.chmod(missing, 0o600), "cannot chmod '%s'" % missing),
            (lambda s: s.stat(''), 'path is required'),
            (lambda s: s.download(missing, local), "cannot open remote file '%s'" % missing),
            (lambda s: s.upload(missing, local, protocol='scp'),
             "cannot read local file '%s'" % missing),
        ]
        with self.connect() as session:
            for call, message in cases:
                with self.subTest(message=message):
                    with self.assertRaises(SftpError) as caught:
                        call(session)
                    self.assertEqual(caught.exception.message, message)
            # A failure leaves the session usable.
            self.assertEqual([entry.name for entry in session.list_dir(self.dir)], ['..'])
        self.assertFalse(os.path.exists(local))

    def test_a_newer_session_replaces_an_older_one(self):
        first = self.connect()
        with self.connect() as second:
            self.assertFalse(first.is_connected())
            with self.assertRaises(SftpError):
                first.stat(self.dir)
            first.close()  # must not close the newer session
            self.assertTrue(second.is_connected())
            self.assertTrue(second.stat(self.dir).is_dir)
        self.assertFalse(tarnwick_sftp.session_description()['connected'])

    def test_unicode_names_round_trip(self):
        folder = os.path.join(self.dir, 'Ordner ü 東京')
        name = 'Grüße "zitat" \\ ✓.txt'
        renamed = 'Ümbenannt – ✓.txt'
        source = os.path.join(self.dir, 'lokal ✓.txt')
        back = os.path.join(self.dir, 'zurück ✓.txt')
        content = 'Inhalt ✓\n'.encode()
        with open(source, 'wb') as f:
            f.write(content)

        tarnwick_sftp.clear_log()
        with self.connect() as session:
            session.mkdir(folder)
            session.upload(source, folder + '/' + name)
            self.assertEqual({entry.name for entry in session.list_dir(folder)}, {'..', name})
            self.assertEqual(session.stat(folder + '/' + name).name, folder + '/' + name)
            session.rename(folder + '/' + name, folder + '/' + renamed)
            session.chmod(folder + '/' + renamed, 0o600)
            self.assertEqual(session.stat(folder + '/' + renamed).mode, '-rw-------')
            session.download(folder + '/' + renamed, back)
            with open(back, 'rb') as f:
                self.assertEqual(f.read(), content)
            self.assertIn('zurück ✓.txt', {entry.name for entry in
                                            tarnwick_sftp.list_local(self.dir)})
            session.delete(folder + '/' + renamed)
            session.rmdir(folder)
            self.assertFalse(os.path.exists(folder))

        lines = [entry.line for entry in tarnwick_sftp.get_log()]
        for line in ('MKDIR ' + folder,
                     'RENAME %s/%s -> %s/%s' % (folder, name, folder, renamed),
                     'CHMOD 600 %s/%s' % (folder, renamed),
                     'DOWNLOAD OK ' + renamed,
                     'RMDIR ' + folder):
            self.assertIn(line, lines)


class PasswordLoginTest(unittest.TestCase):
    """The asyncssh script server: password login, SFTP chrooted to server.root."""

    @classmethod
    def setUpClass(cls):
        cls.server = ScriptServer()
        cls.addClassCleanup(cls.server.__exit__)

    def connect(self, password):
        return Session(host=self.server.host, port=self.server.port, user=self.server.user,
                       password=password, fingerprint=self.server.fingerprint)

    def test_password_login(self):
        with open(os.path.join(self.server.root, 'hello.txt'), 'wb') as f:
            f.write(b'hi')
        with self.connect(self.server.password) as session:
            self.assertEqual(session.info()['auth'], 'password')
            self.assertEqual({entry.name for entry in session.list_dir('/')}, {'..', 'hello.txt'})
            self.assertEqual(session.stat('/hello.txt').size, 2)

    def test_refused_password_raises_and_is_logged(self):
        tarnwick_sftp.clear_log()
        with self.assertRaises(SftpError) as caught:
            self.connect('wrong "quoted" \\ password')
        self.assertEqual(caught.exception.message,
                         "authentication failed for user 'tester' (password)")
        self.assertEqual([entry.line for entry in tarnwick_sftp.get_log()],
                         ['AUTH FAILED tester@127.0.0.1:%d' % self.server.port])


if __name__ == '__main__':
    unittest.main()
