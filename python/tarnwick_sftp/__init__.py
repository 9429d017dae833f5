"""Python binding (ctypes) of tarnwick-libssh2-sftp-client-transfer.so.

The shared object is taken from the path in the environment variable TARNWICK_SFTP_LIBRARY,
else from this package's folder; importing fails with ImportError when neither has it.

    import tarnwick_sftp

    with tarnwick_sftp.Session(host='example.org', user='me', private_key='/home/me/.ssh/id_ed25519') as s:
        for entry in s.list_dir('/srv'):
            print(entry.mode, entry.size, entry.name)
        s.download('/srv/big.iso', 'big.iso',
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
from .transfer import run_transfer

__all__ = [
    'LIBRARY_PATH', 'FileEntry', 'LogEntry', 'SftpError', 'Session', 'cancel', 'clear_log',
    'get_log', 'last_error', 'list_local', 'progress', 'run_transfer', 'session_description',
    'version',
]
