"""Python records for the library's file entries and log lines."""

import dataclasses
import typing


@dataclasses.dataclass(frozen=True)
class FileEntry:
    """One file of a remote or local listing, or the result of a stat.

    mode is the ten-character text of a long listing, such as "drwxr-xr-x".
    """

    name: str
    is_dir: bool
    size: int
    mtime: int
    mode: str
    uid: int
    gid: int

    @classmethod
    def from_json(cls, item):
        return cls(**{field.name: item[field.name] for field in dataclasses.fields(cls)})


class LogEntry(typing.NamedTuple):
    """One line of the activity log: wall-clock milliseconds since the epoch and the text."""

    ts_ms: int
    line: str

    @classmethod
    def from_json(cls, item):
        return cls(item['ts_ms'], item['line'])
