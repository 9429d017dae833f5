"""Calling the library safely from several Python threads.

Each loaded copy of the library (an Instance) keeps one session, one error message and a few
result buffers. A call and the read of its message or result must therefore not interleave with
another call on the same Instance that writes the same place. The Instance's locks, always taken
in the order below, make each such pair atomic:

  session_lock  every function that uses the session (connect, disconnect, remote calls,
                transfers); held by a transfer for its whole length
  error_lock    every function that clears or writes the error message, held from the call
                to the read of its message. Only the transfers, which take minutes and during
                which list_local must answer, do not hold it. The library, asked to, keeps the
                messages of the session's calls and of list_local apart, each out of the
                other's reach, in the session description: the transfers and list_local read
                theirs there (see kept_message).
  buffer locks  one per result buffer that two functions write
"""

from __future__ import annotations

import ctypes
import json
import os
import threading
from typing import Any, Callable, Optional, Type, Union

from ._library import lib
from .errors import (
    ConnectFailed,
    LocalPathError,
    RemotePathError,
    SftpError,
    TransferFailed,
    host_key_error,
    HostKeyError,
    detailed_error,
    kind_of,
)

Text = Union[str, bytes, bytearray, 'os.PathLike[str]', 'os.PathLike[bytes]']
LocalPath = Union[str, bytes, 'os.PathLike[str]', 'os.PathLike[bytes]']

ENCODING = 'utf-8'

FAILED = -1
# The configuration key that asks the library to keep the messages of the session's calls and
# of list_local apart, and the members of the session description that then hold them.
SESSION_ERROR = 'session_error'
LOCAL_ERROR = 'local_error'


def _checked(data: bytes) -> bytes:
    # ctypes would silently cut the text at a NUL and the library would act on another path.
    if b'\0' in data:
        raise ValueError('embedded null byte')
    return data


def remote_text(value: Optional[Text]) -> Optional[bytes]:
    """A remote path or other text as UTF-8 bytes; None stays None (a null pointer)."""
    if value is None:
        return None
    if isinstance(value, bytearray):
        value = bytes(value)
    value = os.fspath(value)
    return _checked(value if isinstance(value, bytes) else value.encode(ENCODING))


def local_path(value: Optional[LocalPath]) -> Optional[bytes]:
    """A local path in the file-system encoding, as the operating system names it."""
    if value is None:
        return None
    return _checked(os.fsencode(value))


def decode(data: Optional[bytes]) -> str:
    return (data or b'').decode(ENCODING, errors='replace')


def decode_json(data: Optional[bytes]) -> Any:
    return json.loads(decode(data))


class Instance:
    """One loaded copy of the library, with the locks that guard its state and the Session
    that holds its session (None while it holds none)."""

    def __init__(self, library: ctypes.CDLL) -> None:
        self.lib = library
        self.session_lock = threading.RLock()
        self.error_lock = threading.Lock()
        self.info_buffer_lock = threading.Lock()  # sftp_client_session_info, sftp_transfer_progress
        self.json_buffer_lock = threading.Lock()  # sftp_client_list_dir, sftp_client_get_log
        self.json2_buffer_lock = threading.Lock()  # sftp_client_stat, sftp_client_list_local
        self.owner: Optional[object] = None


# The copy the package loads at import: the module-level functions use it, and so does the first
# Session.
SHARED = Instance(lib)


def last_error(inst: Instance) -> str:
    return decode(inst.lib.sftp_client_last_error())


# The kind of a failure whose message the table does not know, by the call that failed.
_CALL_KINDS = {
    'sftp_client_connect': ConnectFailed,
    'sftp_client_download': TransferFailed,
    'sftp_client_upload': TransferFailed,
    'scp_client_download': TransferFailed,
    'scp_client_upload': TransferFailed,
    'sftp_client_list_local': LocalPathError,
}


def error_for(message: str, call_kind: Type[SftpError] = SftpError) -> SftpError:
    """The exception for one of the library's messages; call_kind when the message is unknown."""
    detailed = detailed_error(message)
    if detailed is not None:
        return detailed
    kind = kind_of(message) or call_kind
    if issubclass(kind, HostKeyError):
        return host_key_error(kind, message, None, None)
    return kind(message)


def _failure(
    inst: Instance, function: Callable[..., Any], message: Optional[str] = None
) -> SftpError:
    name = function.__name__
    if message is None:
        message = last_error(inst)
    # The fallback covers a message that another thread's call cleared in the meantime.
    return error_for(message or '%s failed' % name, _CALL_KINDS.get(name, RemotePathError))


def kept_message(inst: Instance, member: str) -> Optional[str]:
    """The message the library keeps in the session description's member (SESSION_ERROR or
    LOCAL_ERROR); None when it keeps none (an older library, or no session asked for it)."""
    with inst.info_buffer_lock:
        text = inst.lib.sftp_client_session_info()
    message = decode_json(text).get(member)
    return message if isinstance(message, str) else None


def call_status(inst: Instance, function: Callable[..., int], *args: Any) -> None:
    """Runs a function of inst that returns 0 or -1 and raises SftpError with its message on
    -1."""
    with inst.error_lock:
        if function(*args) == FAILED:
            raise _failure(inst, function)


def call_transfer_status(inst: Instance, function: Callable[..., int], *args: Any) -> None:
    """call_status for the transfers, which do not hold error_lock while they run, so that
    list_local answers during a transfer. A list_local may then clear or replace the error
    message in the instant between the library writing a transfer's message and its read, so
    the message is read where the library keeps it apart from list_local's. Calls on the
    session never overlap, so it is this transfer's. A library that does not keep it leaves
    that instant open."""
    if function(*args) == FAILED:
        message = kept_message(inst, SESSION_ERROR)
        if message is not None:
            raise _failure(inst, function, message)
        with inst.error_lock:
            raise _failure(inst, function)


def call_text(
    inst: Instance,
    function: Callable[..., bytes],
    *args: Any,
    placeholder: bytes,
    placeholder_may_succeed: bool = False,
    buffer_lock: Optional[threading.Lock] = None,
    kept: Optional[str] = None,
) -> bytes:
    """Runs a text function. Its placeholder result is a failure when the function left a message
    (it clears the message at its start), or always when the placeholder is no valid answer.
    kept names the member of the session description that holds the function's message out of
    the transfers' reach, when the library keeps it there."""
    with inst.error_lock:
        if buffer_lock is None:
            result = function(*args)
        else:
            with buffer_lock:
                result = function(*args)
        if result != placeholder:
            return result
        message = None if kept is None else kept_message(inst, kept)
        if message is None:
            message = last_error(inst)
        if message or not placeholder_may_succeed:
            raise _failure(inst, function, message)
        return result
