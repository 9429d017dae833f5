"""Python binding (ctypes) of tarnwick-libssh2-sftp-client-transfer.so.

The shared object is the one installed inside this package, or the one named by the environment
variable TARNWICK_SFTP_LIBRARY; importing fails with ImportError when neither is there.

    import tarnwick_sftp

    with tarnwick_sftp.Session(host='example.org', user='me',
                               private_key='/home/me/.ssh/id_ed25519') as session:
        for entry in session.list_dir('/srv'):
            print(entry.mode, entry.size, entry.name)
        session.download('/srv/big.iso', 'big.iso',
                         progress=lambda p: print('%.1f %%' % p.percent))

Texts go to the library as UTF-8 (local paths in the file-system encoding); results come back as
str, with undecodable bytes replaced. Failures raise subclasses of SftpError carrying the
library's message.
"""

from ._library import LIBRARY_PATH
from .entries import FileEntry, LogEntry, Progress, SessionInfo
from .errors import (
    AuthenticationFailed,
    ConnectFailed,
    HostKeyChanged,
    HostKeyError,
    HostKeyUnknown,
    ListingIncomplete,
    ListingIncompleteWarning,
    LocalPathError,
    NotConnected,
    RemotePathError,
    SftpError,
    TooManySessions,
    TransferCancelled,
    TransferFailed,
)
from .library import (
    cancel,
    clear_log,
    get_log,
    last_error,
    list_local,
    progress,
    session_description,
    version,
)
from ._instances import session_limit, set_session_limit
from .session import DEFAULT_KNOWN_HOSTS, Session
from .transfer import ProgressCallback

__all__ = [
    'LIBRARY_PATH',
    'DEFAULT_KNOWN_HOSTS',
    'FileEntry',
    'LogEntry',
    'Progress',
    'SessionInfo',
    'ProgressCallback',
    'Session',
    'SftpError',
    'NotConnected',
    'ConnectFailed',
    'AuthenticationFailed',
    'HostKeyError',
    'HostKeyUnknown',
    'HostKeyChanged',
    'RemotePathError',
    'LocalPathError',
    'TransferCancelled',
    'TransferFailed',
    'ListingIncomplete',
    'ListingIncompleteWarning',
    'TooManySessions',
    'cancel',
    'clear_log',
    'get_log',
    'last_error',
    'list_local',
    'progress',
    'session_description',
    'version',
    'set_session_limit',
    'session_limit',
]
