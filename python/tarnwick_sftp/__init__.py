"""Python binding (ctypes) of tarnwick-libssh2-sftp-client-transfer.so.

The shared object is taken from the path in the environment variable TARNWICK_SFTP_LIBRARY,
else from this package's folder; importing fails with ImportError when neither has it.

    import tarnwick_sftp

    settings = dict(host='example.org', user='me', private_key='/home/me/.ssh/id_ed25519')
    with tarnwick_sftp.Session(**settings) as session:
        for entry in session.list_dir('/srv'):
            print(entry.mode, entry.size, entry.name)
        session.download('/srv/big.iso', 'big.iso',
                         progress=lambda p: print('%.1f %%' % p['percent']))

Texts go to the library as UTF-8 (local paths in the file-system encoding); results come back as
str, with undecodable bytes replaced. Failures raise SftpError carrying the library's message.
"""

from ._library import LIBRARY_PATH
from .entries import FileEntry, LogEntry
from .errors import SftpError
from .library import (cancel, clear_log, get_log, last_error, list_local, progress,
                      session_description, version)
from .session import Session

__all__ = [
    'LIBRARY_PATH', 'FileEntry', 'LogEntry', 'SftpError', 'Session', 'cancel', 'clear_log',
    'get_log', 'last_error', 'list_local', 'progress', 'session_description', 'version',
]
