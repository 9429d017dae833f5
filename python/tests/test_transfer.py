"""Transfers on a worker thread with progress callbacks and cancellation, against sshd."""

import hashlib
import os
import tempfile
import unittest

import tarnwick_sftp
from tarnwick_sftp import Session, SftpError

from servers import SshdServer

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


class TransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SshdServer()
        cls.addClassCleanup(cls.server.__exit__)

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix='tarnwick-py-')
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        self.session = Session(host=self.server.host, port=self.server.port,
                               user=self.server.user, private_key=self.server.key_path)
        self.addCleanup(self.session.close)

    def assert_progress(self, seen, direction, name, size):
        """Running snapshots with growing counts, then exactly one final, successful record."""
        self.assertTrue(seen)
        *running, final = seen
        counts = [snapshot['transferred'] for snapshot in seen]
        self.assertEqual(counts, sorted(counts))
        for snapshot in running:
            self.assertEqual((snapshot['active'], snapshot['finished'], snapshot['direction'],
                              snapshot['name'], snapshot['total']),
                             (True, False, direction, name, size))
        self.assertEqual(final, dict(final, active=False, finished=True, cancelled=False,
                                     error='', direction=direction, name=name,
                                     transferred=size, total=size, percent=100.0))

    def test_round_trip_keeps_content_and_reports_progress(self):
        source = os.path.join(self.dir, 'source.bin')
        with open(source, 'wb') as f:
            f.write(os.urandom(ROUND_TRIP_SIZE))
        cases = [('sftp', None, '-rw-r--r--', 'UPLOAD OK source.bin', 'DOWNLOAD OK'),
                 ('scp', 0o600, '-rw-------', 'SCP UPLOAD OK source.bin', 'SCP DOWNLOAD OK')]
        for protocol, mode, remote_mode, upload_line, download_line in cases:
            with self.subTest(protocol=protocol):
                remote = os.path.join(self.dir, 'remote-%s.bin' % protocol)
                back = os.path.join(self.dir, 'back-%s.bin' % protocol)
                tarnwick_sftp.clear_log()

                seen = []
                final = self.session.upload(source, remote, protocol=protocol, mode=mode,
                                            progress=seen.append, poll_interval=POLL_INTERVAL_S)
                self.assert_progress(seen, 'upload', 'source.bin', ROUND_TRIP_SIZE)
                self.assertEqual(final, seen[-1])
                self.assertEqual(sha256_of(remote), sha256_of(source))
                self.assertEqual(self.session.stat(remote).mode, remote_mode)

                seen = []
                self.session.download(remote, back, protocol=protocol, progress=seen.append,
                                      poll_interval=POLL_INTERVAL_S)
                self.assert_progress(seen, 'download', os.path.basename(remote),
                                     ROUND_TRIP_SIZE)
                self.assertEqual(sha256_of(back), sha256_of(source))

                lines = [entry.line for entry in tarnwick_sftp.get_log()]
                self.assertIn(upload_line, lines)
                self.assertIn('%s %s' % (download_line, os.path.basename(remote)), lines)

    def test_cancel_stops_the_download_and_removes_the_partial_file(self):
        remote = os.path.join(self.dir, 'big.bin')
        with open(remote, 'wb') as f:
            f.truncate(CANCEL_FILE_SIZE)
        cases = [('callback returns False', lambda _progress: False, SftpError),
                 ('callback raises', abort, CallbackAbort),
                 ('KeyboardInterrupt', interrupt, KeyboardInterrupt)]
        for label, callback, expected in cases:
            with self.subTest(label):
                local = os.path.join(self.dir, 'partial.bin')
                tarnwick_sftp.clear_log()
                with self.assertRaises(expected) as caught:
                    self.session.download(remote, local, progress=callback,
                                          poll_interval=POLL_INTERVAL_S)
                if expected is SftpError:
                    self.assertEqual(caught.exception.message, 'transfer cancelled')
                self.assertFalse(os.path.exists(local))
                record = tarnwick_sftp.progress()
                self.assertEqual((record['cancelled'], record['finished'], record['error']),
                                 (True, True, 'cancelled'))
                self.assertLess(record['transferred'], CANCEL_FILE_SIZE)
                self.assertIn('DOWNLOAD CANCELLED ' + remote,
                              [entry.line for entry in tarnwick_sftp.get_log()])
        # The session stays usable after a cancelled transfer.
        self.assertEqual(self.session.stat(remote).size, CANCEL_FILE_SIZE)

    def test_calls_that_never_wait_work_while_a_transfer_runs(self):
        remote = os.path.join(self.dir, 'big.bin')
        with open(remote, 'wb') as f:
            f.truncate(CANCEL_FILE_SIZE)
        answers = {}

        def look_around(progress):
            if not progress['active']:
                return None  # the final record, after the transfer
            # Runs on the calling thread while the worker holds the session.
            answers['local'] = {entry.name for entry in tarnwick_sftp.list_local(self.dir)}
            answers['log'] = tarnwick_sftp.get_log()[-1].line
            answers['connected'] = self.session.is_connected()
            answers['auth'] = self.session.info()['auth']
            answers['still running'] = tarnwick_sftp.progress()['active']
            return False

        with self.assertRaises(SftpError):
            self.session.download(remote, os.path.join(self.dir, 'copy.bin'),
                                  progress=look_around, poll_interval=POLL_INTERVAL_S)
        self.assertEqual(answers, {
            'local': {'..', 'big.bin', 'copy.bin'},
            'log': 'DOWNLOAD %s -> %s (%d bytes)' % (remote, os.path.join(self.dir, 'copy.bin'),
                                                    CANCEL_FILE_SIZE),
            'connected': True, 'auth': 'publickey', 'still running': True})

    def test_protocol_and_mode_are_checked(self):
        source = os.path.join(self.dir, 'source.bin')
        with self.assertRaises(ValueError):
            self.session.download(source, source, protocol='ftp')
        with self.assertRaises(ValueError):
            self.session.upload(source, source, mode=0o600)


if __name__ == '__main__':
    unittest.main()
