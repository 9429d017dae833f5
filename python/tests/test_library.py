"""Functions that need no session: version, local listing, log, progress, finding the library."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import tarnwick_sftp
from tarnwick_sftp import FileEntry, LogEntry, SftpError

PACKAGE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)


class LibraryTest(unittest.TestCase):
    def test_version(self):
        self.assertEqual(tarnwick_sftp.version(), '1.1.1')

    def test_import_fails_clearly_without_the_library(self):
        cases = [('/nonexistent/lib.so', "TARNWICK_SFTP_LIBRARY names '/nonexistent/lib.so'"),
                 ('', 'cannot find tarnwick-libssh2-sftp-client-transfer.so')]
        for configured, expected in cases:
            with self.subTest(configured=configured):
                env = dict(os.environ, TARNWICK_SFTP_LIBRARY=configured, PYTHONPATH=PACKAGE_ROOT)
                run = subprocess.run([sys.executable, '-c', 'import tarnwick_sftp'], env=env,
                                     capture_output=True, text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn('ImportError: ' + expected, run.stderr)

    def test_list_local_describes_entries(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, 'data.bin')
            with open(data, 'wb') as f:
                f.write(b'12345')
            os.chmod(data, 0o640)
            os.mkdir(os.path.join(folder, 'sub'), 0o750)
            os.symlink('sub', os.path.join(folder, 'link'))
            os.symlink('missing', os.path.join(folder, 'dangling'))
            st = os.stat(data)

            entries = {entry.name: entry for entry in tarnwick_sftp.list_local(folder)}

            self.assertEqual(set(entries), {'..', 'data.bin', 'sub', 'link'})
            self.assertEqual(entries['data.bin'],
                             FileEntry(name='data.bin', is_dir=False, size=5,
                                       mtime=int(st.st_mtime), mode='-rw-r-----',
                                       uid=st.st_uid, gid=st.st_gid))
            for name in ('sub', 'link', '..'):
                self.assertTrue(entries[name].is_dir, name)
            self.assertEqual(entries['sub'].mode, 'drwxr-x---')

            for not_a_folder in (os.path.join(folder, 'missing'), data):
                with self.subTest(path=not_a_folder):
                    with self.assertRaises(SftpError) as caught:
                        tarnwick_sftp.list_local(not_a_folder)
                    self.assertEqual(caught.exception.message,
                                     "cannot list local folder '%s'" % not_a_folder)
                    self.assertEqual(str(caught.exception), caught.exception.message)
                    self.assertEqual(tarnwick_sftp.last_error(), caught.exception.message)

    def test_text_with_a_null_byte_is_refused(self):
        with self.assertRaises(ValueError):
            tarnwick_sftp.list_local('/tmp\0/etc')

    def test_log_and_progress_without_a_session(self):
        tarnwick_sftp.clear_log()
        before_ms = time.time_ns() // 1_000_000
        tarnwick_sftp.cancel()
        after_ms = time.time_ns() // 1_000_000

        (entry,) = tarnwick_sftp.get_log()
        self.assertIsInstance(entry, LogEntry)
        self.assertEqual(entry.line, 'CANCEL requested')
        self.assertTrue(before_ms <= entry.ts_ms <= after_ms)
        tarnwick_sftp.clear_log()
        self.assertEqual(tarnwick_sftp.get_log(), [])

        self.assertEqual(tarnwick_sftp.progress(), {
            'active': False, 'direction': 'download', 'name': '', 'transferred': 0, 'total': 0,
            'percent': 0.0, 'bytes_per_sec': 0, 'elapsed_ms': 0, 'cancelled': False,
            'finished': False, 'error': ''})
        self.assertFalse(tarnwick_sftp.session_description()['connected'])


if __name__ == '__main__':
    unittest.main()
