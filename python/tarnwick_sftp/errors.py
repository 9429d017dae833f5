"""The exceptions raised for the failures the library reports, by kind.

The library's messages are fixed texts, so the kind of a failure is read from its message: one
table below maps each message format to its exception class. A message the table does not know
(a newer library, say) gets the kind of the call that failed.
"""

from __future__ import annotations

import re
from typing import List, Optional, Pattern, Tuple, Type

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

    def __init__(self, message: str, *, host: Optional[str] = None, port: Optional[int] = None,
                 key_type: Optional[str] = None, fingerprint_sha256: Optional[str] = None,
                 known_hosts: Optional[str] = None) -> None:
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


# The library's message formats and their kinds. %s stands for a path, host or other text, %d for
# a number.
MESSAGE_KINDS: List[Tuple[str, Type[SftpError]]] = [
    ('not connected', NotConnected),
    # Connecting.
    ('config_json is required', ConnectFailed),
    ('config_json is not a JSON object', ConnectFailed),
    ("'%s' holds an escape that decodes to NUL or to an unpaired surrogate", ConnectFailed),
    ("'host' is required", ConnectFailed),
    ("'user' is required", ConnectFailed),
    ("'%s' must be true or false", ConnectFailed),
    ("'%s' is longer than %d bytes", ConnectFailed),
    ('libssh2_init failed', ConnectFailed),
    ("cannot resolve host '%s'", ConnectFailed),
    ('cannot connect to %s:%d', ConnectFailed),
    ('libssh2_session_init failed', ConnectFailed),
    ('SSH handshake failed (%d) - is %s:%d an SSH server?', ConnectFailed),
    ('server accepted the login but refused the SFTP subsystem', ConnectFailed),
    # Host keys.
    ('host %s:%d is not in %s', HostKeyUnknown),
    ('host key of %s:%d has changed: it does not match %s', HostKeyChanged),
    ('host key of %s:%d does not match the expected fingerprint', HostKeyChanged),
    ('host key of %s:%d is revoked in %s', HostKeyError),
    ("cannot read known_hosts file '%s'", ConnectFailed),
    ("known_hosts file '%s' holds no host key entry", ConnectFailed),
    ("out of memory reading known_hosts file '%s'", ConnectFailed),
    ('cannot check the host key of %s:%d against %s', ConnectFailed),
    ("cannot add host %s:%d to known_hosts file '%s'", ConnectFailed),
    # Logins.
    ("authentication failed for user '%s' (%s)", AuthenticationFailed),
    ("no identity of the ssh-agent was accepted for user '%s'", AuthenticationFailed),
    ('no ssh-agent at SSH_AUTH_SOCK', AuthenticationFailed),
    ('the ssh-agent at SSH_AUTH_SOCK did not answer properly (closed, silent or garbled)',
     AuthenticationFailed),
    ('the server asked questions only a person can answer (keyboard-interactive)',
     AuthenticationFailed),
    ("cannot read the private key in 'private_key_data' (garbled, or a wrong passphrase?)",
     AuthenticationFailed),
    # Remote paths.
    ("cannot open remote directory '%s'", RemotePathError),
    ("cannot stat '%s'", RemotePathError),
    ("cannot resolve '%s'", RemotePathError),
    ('path is required', RemotePathError),
    ("cannot create directory '%s'", RemotePathError),
    ("cannot remove directory '%s' (is it empty?)", RemotePathError),
    ("cannot delete '%s'", RemotePathError),
    ('both source and destination paths are required', RemotePathError),
    ("cannot rename '%s' to '%s'", RemotePathError),
    ("cannot chmod '%s'", RemotePathError),
    ('both remote and local paths are required', RemotePathError),
    ('both local and remote paths are required', RemotePathError),
    ("cannot open remote file '%s'", RemotePathError),
    ("cannot create remote file '%s' (permission denied?)", RemotePathError),
    ("SCP download refused for '%s' (no scp on the server?)", RemotePathError),
    ("SCP upload refused for '%s' (permission denied?)", RemotePathError),
    ("cannot send '%s' over SCP (file name too long)", RemotePathError),
    # Local paths.
    ("cannot write local file '%s'", LocalPathError),
    ("cannot read local file '%s'", LocalPathError),
    ("cannot list local folder '%s'", LocalPathError),
    ("cannot send '%s' over SCP (its size cannot be known in advance)", LocalPathError),
    # Transfers.
    ('transfer cancelled', TransferCancelled),
    ('local write failed (disk full?)', TransferFailed),
    ("remote read failed for '%s'", TransferFailed),
    ("remote write failed for '%s'", TransferFailed),
    ("SCP read failed for '%s'", TransferFailed),
    ("SCP write failed for '%s'", TransferFailed),
    ('SCP download truncated (%d of %d bytes)', TransferFailed),
    ("local read failed for '%s'", TransferFailed),
    ("local file '%s' ended before its announced size (%d of %d bytes)", TransferFailed),
]

_CONVERSIONS = {'%s': '(.*)', '%d': '(-?[0-9]+)'}


def _regex(parts: List[str]) -> str:
    return ''.join(_CONVERSIONS.get(part, re.escape(part)) for part in parts)


def _patterns() -> Tuple[List[Tuple[Pattern[str], Type[SftpError]]],
                         List[Tuple[int, Pattern[str], Type[SftpError]]]]:
    whole = []
    # A message longer than the library's error buffer is cut, so it may not match its whole
    # format; the part of the format before the value it was cut in still names its kind. So
    # each format also gives the patterns of its starts up to each value, with their lengths.
    starts = []
    for text, kind in MESSAGE_KINDS:
        parts = re.split('(%[sd])', text)
        whole.append((re.compile(_regex(parts)), kind))
        for end in range(1, len(parts), 2):
            length = len(''.join(parts[:end]))
            if length > 0:
                starts.append((length, re.compile(_regex(parts[:end])), kind))
    return whole, starts


_WHOLE, _STARTS = _patterns()


def kind_of(message: str) -> Optional[Type[SftpError]]:
    """The exception class of one of the library's messages, or None for an unknown message."""
    for pattern, kind in _WHOLE:
        if pattern.fullmatch(message):
            return kind
    found = [(length, kind) for length, pattern, kind in _STARTS if pattern.match(message)]
    return max(found, key=lambda start: start[0])[1] if found else None


_HOST_KEY_FIELDS = [
    (re.compile(r'host (.*):([0-9]+) is not in (.*)'), True),
    (re.compile(r'host key of (.*):([0-9]+) has changed: it does not match (.*)'), True),
    (re.compile(r'host key of (.*):([0-9]+) does not match the expected fingerprint'), False),
    (re.compile(r'host key of (.*):([0-9]+) is revoked in (.*)'), True),
]


def host_key_error(kind: Type[HostKeyError], message: str, key_type: Optional[str],
                   fingerprint_sha256: Optional[str]) -> HostKeyError:
    """A HostKeyUnknown or HostKeyChanged with the host, port and file read from its message."""
    for pattern, names_file in _HOST_KEY_FIELDS:
        found = pattern.fullmatch(message)
        if found:
            return kind(message, host=found.group(1), port=int(found.group(2)),
                        known_hosts=found.group(3) if names_file else None, key_type=key_type,
                        fingerprint_sha256=fingerprint_sha256)
    return kind(message, key_type=key_type, fingerprint_sha256=fingerprint_sha256)


class TooManySessions(ConnectFailed):
    """The process already holds as many open sessions as it may; close one first."""
