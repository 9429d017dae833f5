"""Loads the shared object and declares the C signature of each of its 23 functions."""

from __future__ import annotations

import ctypes
import os
import platform
from typing import Tuple

from . import _platforms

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
    """The path given by the environment variable, else this platform's file inside the
    package."""
    configured = os.environ.get(LIBRARY_PATH_VARIABLE)
    if configured:
        if not os.path.isfile(configured):
            raise ImportError(
                '%s names %r, which is not a file' % (LIBRARY_PATH_VARIABLE, configured)
            )
        return configured
    system, machine = platform.system(), platform.machine()
    name = _platforms.platform_name(system, machine)
    if name is None:
        raise ImportError(_platforms.unsupported_message(system, machine))
    packaged = _platforms.library_path(os.path.dirname(os.path.abspath(__file__)), name)
    if not os.path.isfile(packaged):
        raise ImportError(
            'cannot find %s for %s at %s: install the package built for this '
            'platform or set %s to its path'
            % (_platforms.LIBRARY_FILES[name], name, packaged, LIBRARY_PATH_VARIABLE)
        )
    return packaged


def declare(path: str) -> ctypes.CDLL:
    """Loads the shared object at path and declares its functions; OSError or ImportError when
    it cannot."""
    library = ctypes.CDLL(path)
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError as error:
            raise ImportError('%s does not export %s' % (path, name)) from error
        function.restype = restype
        function.argtypes = argtypes
    return library


def _load() -> Tuple[str, ctypes.CDLL]:
    path = _library_path()
    try:
        return path, declare(path)
    except OSError as error:
        raise ImportError('cannot load %s: %s' % (path, error)) from error


LIBRARY_PATH, lib = _load()
