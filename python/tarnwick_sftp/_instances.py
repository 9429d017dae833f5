"""Copies of the library, one per open Session.

The library holds one session per process, so a Session takes a copy of its own: the one the
package loaded at import when it is free, else a private copy of the shared object, copied into
a private temporary folder and loaded under that path, so that its state (session, error
message, buffers, progress record, log) is its own. A closed Session's copy waits for the next
Session; the count of copies is bounded by set_session_limit(). On Linux the copy's file and
folder are removed as soon as it is loaded (the loaded code stays mapped), so none is left behind
even by a killed process; Windows keeps a loaded file, so there they go at exit.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import shutil
import tempfile
import threading
from typing import List, Tuple

from ._calls import SHARED, Instance
from ._library import LIBRARY_PATH, declare
from .errors import TooManySessions

DEFAULT_SESSION_LIMIT = 8
FOLDER_PREFIX = 'tarnwick-sftp-'
TOO_MANY = (
    '%d sessions are open in this process, the limit: close one first, or raise the '
    'limit with tarnwick_sftp.set_session_limit()'
)

_lock = threading.Lock()
_free: List[Instance] = [SHARED]
_open = 0  # copies held by open Sessions
_limit = DEFAULT_SESSION_LIMIT
_kept: List[Tuple[str, ctypes.CDLL]] = []  # Windows: unloaded and removed at exit


def set_session_limit(limit: int) -> None:
    """Sets how many sessions may be open in this process at once (8 by default); each beyond
    the first costs a copy of the library in memory."""
    global _limit
    if limit < 1:
        raise ValueError('the session limit must be at least 1')
    with _lock:
        _limit = limit


def session_limit() -> int:
    return _limit


def _load_private_copy() -> ctypes.CDLL:
    folder = tempfile.mkdtemp(prefix=FOLDER_PREFIX)
    path = os.path.join(folder, os.path.basename(LIBRARY_PATH))
    loaded = False
    try:
        shutil.copyfile(LIBRARY_PATH, path)
        library = declare(path)
        loaded = True
        return library
    finally:
        if os.name == 'nt' and loaded:
            _kept.append((folder, library))
        else:
            shutil.rmtree(folder, ignore_errors=True)


def acquire() -> Instance:
    """A copy of the library that no open Session uses; TooManySessions at the limit."""
    global _open
    with _lock:
        if _open >= _limit:
            raise TooManySessions(TOO_MANY % _limit)
        _open += 1
        if _free:
            return _free.pop(0)
    try:
        return Instance(_load_private_copy())
    except BaseException:
        with _lock:
            _open -= 1
        raise


def release(inst: Instance) -> None:
    """Gives back the copy of a closed Session; the package's own copy is taken first again."""
    global _open
    with _lock:
        _open -= 1
        if inst is SHARED:
            _free.insert(0, inst)
        else:
            _free.append(inst)


@atexit.register
def _remove_kept_copies() -> None:
    for folder, library in _kept:
        ctypes.windll.kernel32.FreeLibrary(ctypes.c_void_p(library._handle))  # type: ignore
        shutil.rmtree(folder, ignore_errors=True)
