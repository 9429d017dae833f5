"""Calling the library safely from several Python threads.

The library keeps one error message and a few result buffers for the whole process. A call and
the read of its message or result must therefore not interleave with another call that writes the
same place. The locks, always taken in the order below, make each such pair atomic:

  session_lock  every function that uses the session (connect, disconnect, remote calls,
                transfers); held by a transfer for its whole length
  error_lock    every function that clears or writes the error message, held from the call
                to the read of its message. Only the transfers, which take minutes and during
                which list_local must answer, hold it just to read their message; see
                call_transfer_status for what that leaves open.
  buffer locks  one per result buffer that two functions write
"""

from __future__ import annotations

import json
import os
import threading
from typing import Any, Callable, Optional, Type, Union

from ._library import lib
from .errors import (ConnectFailed, LocalPathError, RemotePathError, SftpError, TransferFailed,
                     host_key_error, HostKeyError, kind_of)

Text = Union[str, bytes, bytearray, 'os.PathLike[str]', 'os.PathLike[bytes]']
LocalPath = Union[str, bytes, 'os.PathLike[str]', 'os.PathLike[bytes]']

ENCODING = 'utf-8'

session_lock = threading.RLock()
error_lock = threading.Lock()
info_buffer_lock = threading.Lock()    # sftp_client_session_info, sftp_transfer_progress
json_buffer_lock = threading.Lock()    # sftp_client_list_dir, sftp_client_get_log
json2_buffer_lock = threading.Lock()   # sftp_client_stat, sftp_client_list_local

FAILED = -1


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


def last_error() -> str:
    return decode(lib.sftp_client_last_error())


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
    kind = kind_of(message) or call_kind
    if issubclass(kind, HostKeyError):
        return host_key_error(kind, message, None, None)
    return kind(message)


def _failure(function: Callable[..., Any]) -> SftpError:
    name = function.__name__
    # The fallback covers a message that another thread's call cleared in the meantime.
    return error_for(last_error() or '%s failed' % name, _CALL_KINDS.get(name, RemotePathError))


def call_status(function: Callable[..., int], *args: Any) -> None:
    """Runs a function that returns 0 or -1 and raises SftpError with its message on -1."""
    with error_lock:
        if function(*args) == FAILED:
            raise _failure(function)


def call_transfer_status(function: Callable[..., int], *args: Any) -> None:
    """call_status for the transfers, which do not hold error_lock while they run, so that
    list_local answers during a transfer. Calls on the session never overlap, so only a
    list_local can touch the message meanwhile, and only in the instant between the library
    writing a transfer's message and this read: the library gives no way to close that gap
    without making list_local wait for the whole transfer."""
    if function(*args) == FAILED:
        with error_lock:
            raise _failure(function)


def call_text(function: Callable[..., bytes], *args: Any, placeholder: bytes,
              placeholder_may_succeed: bool = False,
              buffer_lock: Optional[threading.Lock] = None) -> bytes:
    """Runs a text function. Its placeholder result is a failure when the function left a message
    (it clears the message at its start), or always when the placeholder is no valid answer."""
    with error_lock:
        if buffer_lock is None:
            result = function(*args)
        else:
            with buffer_lock:
                result = function(*args)
        if result == placeholder and (last_error() or not placeholder_may_succeed):
            raise _failure(function)
        return result
