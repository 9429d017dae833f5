"""The exceptions raised for the failures the library reports, by kind.

The library's messages are fixed texts, so the kind of a failure is read from its message: the
library's catalogue of its messages names the kind of each, and a table below maps each kind to
its exception class. A message the catalogue does not know gets the kind of the call that failed.
"""

from __future__ import annotations

import errno
import json
import os
import re
from typing import Any, Dict, List, Optional, Pattern, Tuple, Type

from ._library import LIBRARY_PATH
from .entries import FileEntry


class SftpError(Exception):
    """A failed library call; message is the library's own one-line text."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


class NotConnected(SftpError):
    """No session is open, or this Session object's session was replaced by a newer one."""


class ConnectFailed(SftpError):
    """The connect did not get as far as a login: configuration, name, address, handshake, SFTP."""


class AuthenticationFailed(SftpError):
    """The server refused every credential offered."""


class HostKeyError(SftpError):
    """The server's host key is not the one expected, or known_hosts revokes it; no credential
    was offered to the server.

    host and port name the server, key_type and fingerprint_sha256 ("SHA256:...") describe the key
    it presented (None when the library did not report them), known_hosts is the file checked
    (None when a pinned fingerprint did not match).
    """

    def __init__(
        self,
        message: str,
        *,
        host: Optional[str] = None,
        port: Optional[int] = None,
        key_type: Optional[str] = None,
        fingerprint_sha256: Optional[str] = None,
        known_hosts: Optional[str] = None,
    ) -> None:
        super().__init__(message)
        self.host = host
        self.port = port
        self.key_type = key_type
        self.fingerprint_sha256 = fingerprint_sha256
        self.known_hosts = known_hosts


class HostKeyUnknown(HostKeyError):
    """The host is not in the known_hosts file (pass accept_new_host_key=True to add it)."""


class HostKeyChanged(HostKeyError):
    """The host's key differs from the one in known_hosts or from the pinned fingerprint."""


class RemotePathError(SftpError):
    """A remote path is missing, of the wrong kind, or refused by the server."""


class LocalPathError(SftpError):
    """A local file or folder cannot be read or written."""


class TransferCancelled(SftpError):
    """The transfer stopped because it was cancelled; a partial download was removed."""


class TransferFailed(SftpError):
    """A transfer broke off part-way (read, write or stream failure)."""


class ListingIncomplete(SftpError):
    """A directory listing left entries out, or may have: the library's result buffer was full,
    a name was too long for the library to carry, or the library's count of the entries could
    not be read (under a path of about 240 bytes or more).

    entries holds what was listed; total is the number of entries the directory has, None when
    the count could not be read.
    """

    def __init__(self, message: str, *, entries: List[FileEntry], total: Optional[int]) -> None:
        super().__init__(message)
        self.entries = entries
        self.total = total


class ListingIncompleteWarning(UserWarning):
    """Warned when a directory listing left entries out (list_dir's incomplete="warn")."""


# The library's catalogue of its messages (tarnwick-sftp-messages.json, which the build writes
# beside the library and packs once in the package folder, as it is the same for every
# platform), and the exception class of each kind it names.
CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json'

KIND_CLASSES: Dict[str, Type[SftpError]] = {
    'not_connected': NotConnected,
    'configuration': ConnectFailed,
    'connect': ConnectFailed,
    'known_hosts': ConnectFailed,
    'host_key_unknown': HostKeyUnknown,
    'host_key_changed': HostKeyChanged,
    'host_key_revoked': HostKeyError,
    'authentication': AuthenticationFailed,
    'remote_path': RemotePathError,
    'local_path': LocalPathError,
    'cancelled': TransferCancelled,
    'transfer_failed': TransferFailed,
}


def _catalogue_path() -> str:
    """The one the package carries, else the one beside the library (a build tree's, run from
    the source with TARNWICK_SFTP_LIBRARY). Read once, by the path the library was found at, so
    the sessions' private copies of the library, loaded from temporary folders, share it."""
    package = os.path.dirname(os.path.abspath(__file__))
    for folder in (package, os.path.dirname(LIBRARY_PATH)):
        candidate = os.path.join(folder, CATALOGUE_FILE_NAME)
        if os.path.isfile(candidate):
            return candidate
    raise ImportError(
        '%s is neither in %s nor beside %s: install the package the build '
        'assembles' % (CATALOGUE_FILE_NAME, package, LIBRARY_PATH)
    )


CATALOGUE_PATH = _catalogue_path()
with open(CATALOGUE_PATH, encoding='utf-8') as _file:
    CATALOGUE: Dict[str, Any] = json.load(_file)

# The messages of a kind this binding has a class for (one of a newer kind is classed as the
# call that failed), and each one's format with its kind's class.
_MESSAGES: List[Dict[str, Any]] = [
    message for message in CATALOGUE['messages'] if message['kind'] in KIND_CLASSES
]
MESSAGE_KINDS: List[Tuple[str, Type[SftpError]]] = [
    (message['format'], KIND_CLASSES[message['kind']]) for message in _MESSAGES
]


def catalogue_text(message_id: str) -> str:
    """The text of the catalogue's message of that id, one that carries no values: the binding
    raises some of the library's failures itself and words them as the library does."""
    (message,) = [message for message in CATALOGUE['messages'] if message['id'] == message_id]
    return str(message['format'])


_VALUE_PATTERNS = {'text': '(.*)', 'number': '(-?[0-9]+)'}


def _regex(message: Dict[str, Any], values: int) -> str:
    """The pattern of the message's text up to its given number of values."""
    pieces: List[str] = [re.escape(piece) for piece in message['pieces']]
    patterns: List[str] = [_VALUE_PATTERNS[argument['type']] for argument in message['arguments']]
    return pieces[0] + ''.join(patterns[i] + pieces[i + 1] for i in range(values))


_Start = Tuple[int, Pattern[str], Type[SftpError]]


def _patterns() -> Tuple[List[Tuple[Pattern[str], Dict[str, Any]]], List[_Start]]:
    whole = []
    # A message longer than the library's error buffer is cut, so it may not match its whole
    # format; the part of the format before the value it was cut in still names its kind. So
    # each format also gives the patterns of its starts up to each value, with their lengths.
    starts = []
    for message in _MESSAGES:
        kind = KIND_CLASSES[message['kind']]
        whole.append((re.compile(_regex(message, len(message['arguments']))), message))
        for end in range(len(message['arguments'])):
            # Ranked by the length of the format up to that value.
            length = sum(
                len(message['pieces'][i]) + len(message['arguments'][i]['conversion'])
                for i in range(end)
            ) + len(message['pieces'][end])
            if length > 0:
                starts.append((length, re.compile(_regex(message, end)), kind))
    return whole, starts


_WHOLE, _STARTS = _patterns()


def _message_of(text: str) -> Optional[Tuple[Dict[str, Any], Dict[str, str]]]:
    """The catalogue entry a whole message matches, with its values by name."""
    for pattern, message in _WHOLE:
        found = pattern.fullmatch(text)
        if found:
            names = [argument['name'] for argument in message['arguments']]
            return message, dict(zip(names, found.groups()))
    return None


def kind_of(message: str) -> Optional[Type[SftpError]]:
    """The exception class of one of the library's messages, or None for an unknown message."""
    whole = _message_of(message)
    if whole:
        return KIND_CLASSES[whole[0]['kind']]
    found = [(length, kind) for length, pattern, kind in _STARTS if pattern.match(message)]
    return max(found, key=lambda start: start[0])[1] if found else None


def host_key_error(
    kind: Type[HostKeyError],
    message: str,
    key_type: Optional[str],
    fingerprint_sha256: Optional[str],
) -> HostKeyError:
    """A HostKeyUnknown or HostKeyChanged with the host, port and file read from its message."""
    whole = _message_of(message)
    values = whole[1] if whole else {}
    if 'host' in values and 'port' in values:
        return kind(
            message,
            host=values['host'],
            port=int(values['port']),
            known_hosts=values.get('known_hosts'),
            key_type=key_type,
            fingerprint_sha256=fingerprint_sha256,
        )
    return kind(message, key_type=key_type, fingerprint_sha256=fingerprint_sha256)


# With error_detail on, a message whose catalogue entry says where its reason comes from ("detail"
# other than "none") may end with the hint of one of the catalogue's reasons, in place of the
# entry's own hint. Such a failure is also the OSError of the reason's errno, as the standard
# library raises it (FileNotFoundError for ENOENT, PermissionError for EACCES, ...), with errno,
# strerror and filename (and filename2, the second path of a rename) set.
_REASONS: List[Dict[str, Any]] = CATALOGUE.get('reasons', [])


def _bare_regex(message: Dict[str, Any]) -> str:
    """The pattern of the message's text without its own hint, which a reason replaces."""
    pieces: List[str] = list(message['pieces'])
    hint: str = message['hint']
    if hint:
        pieces[-1] = pieces[-1][: -len(' ' + hint)]
    values = [_VALUE_PATTERNS[argument['type']] for argument in message['arguments']]
    escaped = [re.escape(piece) for piece in pieces]
    return escaped[0] + ''.join(values[i] + escaped[i + 1] for i in range(len(values)))


_DETAILED: List[Tuple[Pattern[str], Dict[str, Any]]] = [
    (re.compile(_bare_regex(message)), message)
    for message in _MESSAGES
    if message.get('detail', 'none') != 'none'
]

# One class per pair of a kind and an OSError class, made when first needed.
_OS_CLASSES: Dict[Tuple[Type[SftpError], Type[OSError]], Type[SftpError]] = {}


def _library_text(error: SftpError) -> str:
    # The library's message, as every SftpError reads, not OSError's "[Errno 2] ...".
    return error.message


def _os_class(kind: Type[SftpError], os_class: Type[OSError]) -> Type[SftpError]:
    if (kind, os_class) not in _OS_CLASSES:
        _OS_CLASSES[(kind, os_class)] = type(
            '%s%s' % (kind.__name__, os_class.__name__),
            (kind, os_class),
            {'__str__': _library_text, '__module__': __name__},
        )
    return _OS_CLASSES[(kind, os_class)]


def detailed_error(message: str) -> Optional[SftpError]:
    """The exception for a message that ends with a reason, or None for any other message."""
    for reason in _REASONS:
        suffix = ' ' + reason['hint']
        if not message.endswith(suffix):
            continue
        bare = message[: -len(suffix)]
        for pattern, entry in _DETAILED:
            found = pattern.fullmatch(bare)
            if not found:
                continue
            kind = KIND_CLASSES[entry['kind']]
            code = getattr(errno, reason['errno'], None) if reason['errno'] else None
            if code is None:
                return kind(message)
            error = _os_class(kind, type(OSError(code, '')))(message)
            assert isinstance(error, OSError)
            error.errno = code
            error.strerror = os.strerror(code)
            paths = [
                value
                for argument, value in zip(entry['arguments'], found.groups())
                if argument['type'] == 'text'
            ]
            error.filename = paths[0] if paths else None
            error.filename2 = paths[1] if len(paths) > 1 else None
            return error
    return None


class TooManySessions(ConnectFailed):
    """The process already holds as many open sessions as it may; close one first."""
