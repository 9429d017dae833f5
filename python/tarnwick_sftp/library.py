"""Functions of the library that need no session; all of them are safe to call while a transfer
runs on another thread."""

from . import _calls
from ._calls import decode, decode_json
from ._library import lib
from .entries import FileEntry, LogEntry

EMPTY_ARRAY = b'[]'


def version():
    """The library's version text, such as "1.1.1"."""
    return decode(lib.sftp_client_version())


def last_error():
    """The message of the most recent failing call, "" when there is none."""
    return _calls.last_error()


def list_local(path=None):
    """The entries of a local folder (None or "" lists "/") as FileEntry objects, in the order
    the system gives them; "." is left out. Raises SftpError when the folder cannot be listed."""
    text = _calls.call_text(lib.sftp_client_list_local, _calls.local_path(path),
                            placeholder=EMPTY_ARRAY, placeholder_may_succeed=True,
                            buffer_lock=_calls.json2_buffer_lock)
    return [FileEntry.from_json(item) for item in decode_json(text)]


def get_log():
    """The activity log, oldest first, as LogEntry(ts_ms, line) tuples."""
    with _calls.json_buffer_lock:
        text = lib.sftp_client_get_log()
    return [LogEntry.from_json(item) for item in decode_json(text)]


def clear_log():
    """Empties the activity log."""
    lib.sftp_client_clear_log()


def progress():
    """The record of the running or last transfer as a dict: active, direction, name,
    transferred, total, percent, bytes_per_sec, elapsed_ms, cancelled, finished, error."""
    with _calls.info_buffer_lock:
        text = lib.sftp_transfer_progress()
    return decode_json(text)


def cancel():
    """Asks the running transfer to stop at its next block. A request made while no transfer
    runs is dropped when the next one begins."""
    lib.sftp_transfer_cancel()


def session_description():
    """The library's description of the session as a dict: connected, host, port, user, banner,
    fingerprint, home, auth."""
    with _calls.info_buffer_lock:
        text = lib.sftp_client_session_info()
    return decode_json(text)
