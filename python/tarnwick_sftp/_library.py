"""Loads the shared object and declares the C signature of each of its 23 functions."""

from __future__ import annotations

import ctypes
import os
from typing import Tuple

LIBRARY_FILE_NAME = 'tarnwick-libssh2-sftp-client-transfer.so'
LIBRARY_PATH_VARIABLE = 'TARNWICK_SFTP_LIBRARY'

_TEXT = ctypes.c_char_p
_INT32 = ctypes.c_int32

# name: (restype, argtypes). A c_char_p restype makes ctypes copy the text into a bytes object as
# the call returns, before another call can reuse the library's buffer.
_SIGNATURES = {
    'sftp_client_version': (_TEXT, []),
    'sftp_client_last_error': (_TEXT, []),
    'sftp_client_get_log': (_TEXT, []),
    'sftp_client_clear_log': (_INT32, []),
    'sftp_client_connect': (_INT32, [_TEXT]),
    'sftp_client_disconnect': (_INT32, []),
    'sftp_client_is_connected': (_INT32, []),
    'sftp_client_session_info': (_TEXT, []),
    'sftp_client_list_dir': (_TEXT, [_TEXT]),
    'sftp_client_stat': (_TEXT, [_TEXT]),
    'sftp_client_realpath': (_TEXT, [_TEXT]),
    'sftp_client_mkdir': (_INT32, [_TEXT]),
    'sftp_client_rmdir': (_INT32, [_TEXT]),
    'sftp_client_delete': (_INT32, [_TEXT]),
    'sftp_client_rename': (_INT32, [_TEXT, _TEXT]),
    'sftp_client_chmod': (_INT32, [_TEXT, _INT32]),
    'sftp_transfer_progress': (_TEXT, []),
    'sftp_transfer_cancel': (_INT32, []),
    'sftp_client_download': (_INT32, [_TEXT, _TEXT]),
    'sftp_client_upload': (_INT32, [_TEXT, _TEXT]),
    'scp_client_download': (_INT32, [_TEXT, _TEXT]),
    'scp_client_upload': (_INT32, [_TEXT, _TEXT, _INT32]),
    'sftp_client_list_local': (_TEXT, [_TEXT]),
}


def _library_path() -> str:
    """The path given by the environment variable, else the file inside this package."""
    configured = os.environ.get(LIBRARY_PATH_VARIABLE)
    if configured:
        if not os.path.isfile(configured):
            raise ImportError('%s names %r, which is not a file' % (LIBRARY_PATH_VARIABLE,
                                                                    configured))
        return configured
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE_NAME)
    if not os.path.isfile(beside):
        raise ImportError('cannot find %s: put it next to %s or set %s to its path'
                          % (LIBRARY_FILE_NAME, os.path.dirname(os.path.abspath(__file__)),
                             LIBRARY_PATH_VARIABLE))
    return beside


def _load() -> Tuple[str, ctypes.CDLL]:
    path = _library_path()
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError('cannot load %s: %s' % (path, error)) from error
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError as error:
            raise ImportError('%s does not export %s' % (path, name)) from error
        function.restype = restype
        function.argtypes = argtypes
    return path, library


LIBRARY_PATH, lib = _load()
