"""Functions of the library that need no session; all of them are safe to call while a transfer
runs on another thread."""

from __future__ import annotations

from typing import List, Optional

from . import _calls
from ._calls import LocalPath, decode, decode_json
from ._library import lib
from .entries import FileEntry, LogEntry, Progress, SessionInfo

EMPTY_ARRAY = b'[]'


def version() -> str:
    """The library's version text, such as "1.1.1"."""
    return decode(lib.sftp_client_version())


def last_error() -> str:
    """The message of the most recent failing call, "" when there is none."""
    return _calls.last_error(_calls.SHARED)


def list_local(path: Optional[LocalPath] = None) -> List[FileEntry]:
    """The entries of a local folder (None or "" lists "/") as FileEntry objects, in the order
    the system gives them; "." is left out. Raises LocalPathError when the folder cannot be
    listed."""
    # A transfer may clear or write the error message meanwhile; the library keeps this call's
    # message apart from it.
    text = _calls.call_text(
        _calls.SHARED,
        lib.sftp_client_list_local,
        _calls.local_path(path),
        placeholder=EMPTY_ARRAY,
        placeholder_may_succeed=True,
        buffer_lock=_calls.SHARED.json2_buffer_lock,
        kept=_calls.LOCAL_ERROR,
    )
    return [FileEntry.from_json(item) for item in decode_json(text)]


def get_log() -> List[LogEntry]:
    """The activity log, oldest first, as LogEntry(ts_ms, line) tuples."""
    return instance_log(_calls.SHARED)


def clear_log() -> None:
    """Empties the activity log."""
    lib.sftp_client_clear_log()


def progress() -> Progress:
    """The record of the running or the last transfer."""
    return instance_progress(_calls.SHARED)


def cancel() -> None:
    """Asks the running transfer to stop at its next block. A request made while no transfer
    runs is dropped when the next one begins."""
    lib.sftp_transfer_cancel()


def session_description() -> SessionInfo:
    """The library's description of the session (see SessionInfo)."""
    return instance_description(_calls.SHARED)


# The same for any one copy of the library.


def instance_log(inst: _calls.Instance) -> List[LogEntry]:
    with inst.json_buffer_lock:
        text = inst.lib.sftp_client_get_log()
    return [LogEntry.from_json(item) for item in decode_json(text)]


def instance_progress(inst: _calls.Instance) -> Progress:
    with inst.info_buffer_lock:
        text = inst.lib.sftp_transfer_progress()
    return Progress.from_json(decode_json(text))


def instance_description(inst: _calls.Instance) -> SessionInfo:
    with inst.info_buffer_lock:
        text = inst.lib.sftp_client_session_info()
    return SessionInfo.from_json(decode_json(text))
