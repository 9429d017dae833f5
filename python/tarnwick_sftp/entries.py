"""Typed Python records for the library's JSON results: file entries, log lines, the progress
record and the session description."""

from __future__ import annotations

import dataclasses
import stat
from typing import Any, Mapping, NamedTuple, Optional, Type, TypeVar

_Record = TypeVar('_Record', bound='_JsonRecord')

# The type letter of a mode text and the permission bit of each of its other nine letters.
_FILE_TYPES = {'d': stat.S_IFDIR, 'l': stat.S_IFLNK}
_PERMISSION_BITS = (
    stat.S_IRUSR,
    stat.S_IWUSR,
    stat.S_IXUSR,
    stat.S_IRGRP,
    stat.S_IWGRP,
    stat.S_IXGRP,
    stat.S_IROTH,
    stat.S_IWOTH,
    stat.S_IXOTH,
)


class _JsonRecord:
    """A dataclass made from one of the library's JSON objects."""

    @classmethod
    def from_json(cls: Type[_Record], item: Mapping[str, Any]) -> _Record:
        # Members a newer library adds at the end of an object are not fields here: skipped.
        return cls(
            **{
                field.name: item[field.name]
                for field in dataclasses.fields(cls)
                if field.name in item
            }
        )


@dataclasses.dataclass(frozen=True)
class FileEntry(_JsonRecord):
    """One file of a remote or local listing, or the result of a stat.

    mode is the ten-character text of a long listing, such as "drwxr-xr-x"; st_mode is the same
    as an integer, for stat.S_ISDIR and friends. Fields the server did not send read as 0.
    """

    name: str
    is_dir: bool
    size: int
    mtime: int
    mode: str
    uid: int
    gid: int

    @property
    def st_mode(self) -> int:
        """The mode as os.stat gives it: the file type (directory, link, else regular file: the
        text tells no other type) and the nine permission bits the text shows."""
        bits = _FILE_TYPES.get(self.mode[:1], stat.S_IFREG)
        for index, letter in enumerate(self.mode[1:10]):
            if letter != '-':
                bits |= _PERMISSION_BITS[index]
        return bits


class LogEntry(NamedTuple):
    """One line of the activity log: wall-clock milliseconds since the epoch and the text."""

    ts_ms: int
    line: str

    @classmethod
    def from_json(cls, item: Mapping[str, Any]) -> 'LogEntry':
        return cls(item['ts_ms'], item['line'])


@dataclasses.dataclass(frozen=True)
class Progress(_JsonRecord):
    """The record of the running or the last transfer.

    direction is "download" or "upload"; name the last component of the source path; percent is
    0.0 while total is 0 and is not capped at 100; error is "" or the short reason the transfer
    stopped ("cancelled", "read failed", ...). A session's SFTP transfers also count files:
    files_done, files_total, files_skipped (links, special files, names a server may not send)
    and current, the path below the tree's top of the file started last.
    """

    active: bool
    direction: str
    name: str
    transferred: int
    total: int
    percent: float
    bytes_per_sec: int
    elapsed_ms: int
    cancelled: bool
    finished: bool
    error: str
    files_done: Optional[int] = None
    files_total: Optional[int] = None
    files_skipped: Optional[int] = None
    current: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class SessionInfo(_JsonRecord):
    """The library's description of the session.

    fingerprint is the SHA-1 of the host key in the form the fingerprint setting takes; auth is
    the login method that succeeded ("publickey", "password", ...). host_key_type and
    fingerprint_sha256 ("SHA256:...") are None unless the last connect checked known_hosts or a
    SHA-256 fingerprint. After a failed connect, banner, fingerprint and the host-key members
    describe the server just tried.
    """

    connected: bool
    host: str
    port: int
    user: str
    banner: str
    fingerprint: str
    home: str
    auth: str
    host_key_type: Optional[str] = None
    fingerprint_sha256: Optional[str] = None
