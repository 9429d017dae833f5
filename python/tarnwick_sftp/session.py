"""An SSH/SFTP session as a Python object, in a copy of the library of its own."""

from __future__ import annotations

import json
import os
import posixpath
import time
from types import TracebackType
from typing import Any, Dict, List, Mapping, Optional, Tuple, Type

from . import _calls, _instances, library
from ._calls import Instance, LocalPath, Text, local_path, remote_text
from .entries import FileEntry, Progress, SessionInfo
from .errors import (
    AuthenticationFailed,
    HostKeyError,
    LocalPathError,
    NotConnected,
    RemotePathError,
    SftpError,
    TransferCancelled,
    catalogue_text,
)
from .transfer import DEFAULT_POLL_INTERVAL, ProgressCallback, run_transfer

EMPTY_ARRAY = b'[]'
EMPTY_OBJECT = b'{}'
EMPTY_TEXT = b''
NOT_CONNECTED = catalogue_text('NotConnected')
LIBRARY_DEFAULT_SCP_MODE = 0
# As OpenSSH and the command line do, a session checks the host key against the user's file.
DEFAULT_KNOWN_HOSTS = '~/.ssh/known_hosts'
# The login directory, as the library names a missing path.
CURRENT_DIRECTORY = '.'
INCOMPLETE_CHOICES = ('raise', 'warn', 'ignore')
DOT_ENTRIES = ('.', '..')
PATH_SEPARATOR = '/'
# A listing comes in pages and ends with an empty one; a server that lists without end is cut off.
MAX_LIST_PAGES = 100000

# The library's opt-in transfer keys; a session is connected with the ones its last transfer
# asked for.
_TRANSFER_KEYS = ('resume', 'preserve')
# The first wait before a retry, in seconds, and the longest: it doubles after each attempt.
DEFAULT_RETRY_BACKOFF = 0.5
MAX_RETRY_BACKOFF = 30.0

_DOWNLOADS = {'sftp': 'sftp_client_download', 'scp': 'scp_client_download'}
_UPLOADS = {'sftp': 'sftp_client_upload', 'scp': 'scp_client_upload'}


def _transfer_function(table: Mapping[str, str], protocol: str) -> str:
    try:
        return table[protocol]
    except KeyError:
        raise ValueError("protocol must be 'sftp' or 'scp', not %r" % (protocol,)) from None


def folder_refusal(path: Any) -> str:
    return "'%s' is a folder (pass recursive=True to copy it whole)" % (os.fsdecode(path),)


class Session:
    """An SSH session with SFTP, opened on construction and closed by close() or at the end of a
    with block.

    The settings are the library's configuration keys. None leaves one out: port 22, time-out
    15000 ms; a private_key (a file) or private_key_data (the key text) selects key login, agent
    tries the identities of the ssh-agent at SSH_AUTH_SOCK first, else the password is used.
    sftp_channels (1 to 16, the library's 8 when None) bounds the files a tree copy keeps in
    flight.

    Host keys are checked against known_hosts (the user's ~/.ssh/known_hosts by default; None
    turns the check off). An unknown host raises HostKeyUnknown unless accept_new_host_key is
    true, which adds its key to the file (with hashed names when hash_known_hosts is true); a
    changed key raises HostKeyChanged. fingerprint pins the key (the SHA-1 form of
    SessionInfo.fingerprint, or "SHA256:..."); with known_hosts as well, both must hold.

    resume and preserve are the defaults of every transfer's options of the same names (see
    download).

    Sessions are independent: each open one has a copy of the library of its own (see
    set_session_limit), and transfers on different sessions run in parallel. The module-level
    functions (progress, get_log, session_description, ...) describe the first copy, the one
    a Session takes while it is free. Every method raises an SftpError subclass carrying the
    library's message when the library reports a failure.

    error_detail makes a failure whose reason the server or the system gave end with it ("cannot
    stat '/x' (no such file)"), and makes it also the OSError of that reason (FileNotFoundError,
    PermissionError, ...) with errno and filename; a key file that cannot be read is then a
    LocalPathError, not AuthenticationFailed. Off by default, so messages and classes stay as
    they were.
    """

    def __init__(
        self,
        *,
        host: str,
        user: str,
        port: Optional[int] = None,
        password: Optional[str] = None,
        private_key: Optional[LocalPath] = None,
        passphrase: Optional[str] = None,
        timeout_ms: Optional[int] = None,
        fingerprint: Optional[str] = None,
        known_hosts: Optional[LocalPath] = DEFAULT_KNOWN_HOSTS,
        accept_new_host_key: bool = False,
        hash_known_hosts: bool = False,
        agent: bool = False,
        private_key_data: Optional[str] = None,
        public_key_data: Optional[str] = None,
        error_detail: bool = False,
        resume: bool = False,
        preserve: bool = False,
        sftp_channels: Optional[int] = None,
    ) -> None:
        settings: Dict[str, Any] = {
            'host': host,
            'user': user,
            'port': port,
            'password': password,
            'private_key': None if private_key is None else os.fsdecode(private_key),
            'passphrase': passphrase,
            'timeout_ms': timeout_ms,
            'fingerprint': fingerprint,
            'known_hosts': (
                None if known_hosts is None else os.path.expanduser(os.fsdecode(known_hosts))
            ),
            # The library's defaults are false: only a true setting is sent.
            'accept_new_host_key': accept_new_host_key or None,
            'hash_known_hosts': hash_known_hosts or None,
            'agent': agent or None,
            'private_key_data': private_key_data,
            'public_key_data': public_key_data,
            # Failures end with the server's or the system's reason (see errors.detailed_error).
            'error_detail': error_detail or None,
            # Transfers read their message where no list_local can touch it (see _calls).
            _calls.SESSION_ERROR: True,
            # A listing the server breaks off part-way fails, instead of looking whole.
            'strict_listing': True,
            # Listings in pages, so list_dir returns every entry of a folder of any size.
            'list_pages': True,
            # upload/download(recursive=True) copy a folder in one call, with sftp_channels files
            # in flight (the library's default when None).
            'folders': True,
            'sftp_channels': sftp_channels,
        }
        self._host = host
        self._user = user
        # The copy of the library of the session this object opened last.
        self._instance: Optional[Instance] = None
        self._settings = {key: value for key, value in settings.items() if value is not None}
        self._defaults = {'resume': resume, 'preserve': preserve}
        self._keys = dict(self._defaults)
        self._config = self._config_for(self._keys)
        self.connect()

    def _config_for(self, keys: Mapping[str, bool]) -> bytes:
        # Only a true key is sent: a session that asks for neither sees the library as before.
        chosen = dict(self._settings)
        chosen.update({key: True for key in _TRANSFER_KEYS if keys[key]})
        return json.dumps(chosen).encode(_calls.ENCODING)

    def __repr__(self) -> str:
        return '<Session %s@%s %s>' % (
            self._user,
            self._host,
            'open' if self.is_connected() else 'closed',
        )

    def __enter__(self) -> 'Session':
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def connect(self) -> None:
        """Opens the session (again, after close()); the constructor calls it."""
        held = self._instance is not None and self._instance.owner is self
        inst = self._instance if held else _instances.acquire()
        assert inst is not None
        with inst.session_lock:
            try:
                # A connect takes at most its time-out; list_local waits for it, as its message must
                # reach this thread before a listing clears it.
                _calls.call_status(inst, inst.lib.sftp_client_connect, self._config)
            except HostKeyError as error:
                # The description shows the key the server presented, for a prompt.
                description = library.instance_description(inst)
                error.key_type = description.host_key_type
                error.fingerprint_sha256 = description.fingerprint_sha256
                self._forget_closed_session(inst)
                raise
            except SftpError:
                self._forget_closed_session(inst)
                raise
            inst.owner = self
            self._instance = inst

    def _forget_closed_session(self, inst: Instance) -> None:
        # A connect that got past its configuration check has closed the copy's open session.
        if not inst.lib.sftp_client_is_connected():
            inst.owner = None
            _instances.release(inst)
            self._instance = inst

    def close(self) -> None:
        """Closes the session; waits for a transfer running on another thread. Idempotent."""
        inst = self._instance
        if inst is None:
            return
        with inst.session_lock:
            if inst.owner is self:
                inst.lib.sftp_client_disconnect()
                inst.owner = None
                _instances.release(inst)

    def is_connected(self) -> bool:
        inst = self._instance
        return inst is not None and inst.owner is self and inst.lib.sftp_client_is_connected() == 1

    def info(self) -> SessionInfo:
        """The library's description of the session (see SessionInfo)."""
        return library.instance_description(self._instance or _calls.SHARED)

    def progress(self) -> Progress:
        """The record of this session's running or last transfer."""
        return library.instance_progress(self._instance or _calls.SHARED)

    # Remote lookup.

    def list_dir(
        self, path: Optional[Text] = None, *, incomplete: str = 'warn', keep_dots: bool = False
    ) -> List[FileEntry]:
        """Every entry of a remote directory (None or "" lists the login directory) as FileEntry
        objects, in server order, without "." and ".." (keep_dots=True keeps "..", which the
        library lists). A directory of any size is listed whole: the library hands it over in
        pages, read here to the end.

        incomplete ("warn", "raise" or "ignore") is accepted for callers written when a listing
        could be cut at the library's result buffer; a listing in pages never is.
        """
        if incomplete not in INCOMPLETE_CHOICES:
            raise ValueError(
                'incomplete must be one of %s, not %r' % (', '.join(INCOMPLETE_CHOICES), incomplete)
            )
        inst = self._held()
        entries: List[FileEntry] = []
        with inst.session_lock:
            self._require_owner()
            # The pages of one path follow each other only while no other call comes between:
            # the session lock is held throughout.
            for _ in range(MAX_LIST_PAGES):
                text = _calls.call_text(
                    inst,
                    inst.lib.sftp_client_list_dir,
                    remote_text(path),
                    placeholder=EMPTY_ARRAY,
                    placeholder_may_succeed=True,
                    buffer_lock=inst.json_buffer_lock,
                )
                page = [FileEntry.from_json(item) for item in _calls.decode_json(text)]
                if not page:
                    break
                entries.extend(page)
        if keep_dots:
            return entries
        return [entry for entry in entries if entry.name not in DOT_ENTRIES]

    def stat(self, path: Text) -> FileEntry:
        """The FileEntry of a remote path (links followed); its name is the path as given."""
        text = self._text(
            'sftp_client_stat', remote_text(path), placeholder=EMPTY_OBJECT, json2_buffer=True
        )
        return FileEntry.from_json(_calls.decode_json(text))

    def realpath(self, path: Optional[Text] = None) -> str:
        """The canonical absolute form of a remote path (None or "" resolves ".")."""
        return _calls.decode(
            self._text('sftp_client_realpath', remote_text(path), placeholder=EMPTY_TEXT)
        )

    # Remote management.

    def exists(self, path: Text) -> bool:
        """Whether the server will stat the remote path (links followed): False when it is
        missing, a dangling link, or refused."""
        try:
            self.stat(path)
        except RemotePathError:
            return False
        return True

    def mkdir(self, path: Text, *, parents: bool = False) -> None:
        """Creates a remote directory with mode 0755. parents=True creates the missing
        directories above it too and accepts a directory that is already there, as mkdir -p."""
        if not parents:
            self._status('sftp_client_mkdir', remote_text(path))
            return
        text = _calls.decode(remote_text(path))
        parts = [part for part in text.split(PATH_SEPARATOR) if part]
        prefix = PATH_SEPARATOR if text.startswith(PATH_SEPARATOR) else ''
        for part in parts:
            prefix = posixpath.join(prefix, part)
            if not self._is_directory(prefix):
                self._status('sftp_client_mkdir', remote_text(prefix))

    def rmdir(self, path: Text, *, recursive: bool = False) -> None:
        """Removes an empty remote directory; recursive=True removes what it holds first (see
        remove_tree)."""
        if recursive:
            self.remove_tree(path)
        else:
            self._status('sftp_client_rmdir', remote_text(path))

    def remove_tree(self, path: Text) -> None:
        """Removes a remote directory and everything in it; links inside are removed, not
        followed. A directory too large to list at once is listed again until it is empty."""
        directory = _calls.decode(remote_text(path))
        while True:
            entries = self.list_dir(directory)
            if not entries:
                break
            for entry in entries:
                inner = posixpath.join(directory, entry.name)
                if entry.is_dir:
                    self.remove_tree(inner)
                else:
                    self.delete(inner)
        self._status('sftp_client_rmdir', remote_text(directory))

    def _is_directory(self, path: Text) -> bool:
        try:
            return self.stat(path).is_dir
        except RemotePathError:
            return False

    def delete(self, path: Text) -> None:
        """Removes a remote file."""
        self._status('sftp_client_delete', remote_text(path))

    def rename(self, source: Text, destination: Text) -> None:
        """Renames or moves a remote file or directory."""
        self._status('sftp_client_rename', remote_text(source), remote_text(destination))

    def chmod(self, path: Text, mode: int) -> None:
        """Sets the permission bits, e.g. chmod(path, 0o640)."""
        self._status('sftp_client_chmod', remote_text(path), mode)

    # Transfers.

    def download(
        self,
        remote_path: Text,
        local_file: LocalPath,
        *,
        protocol: str = 'sftp',
        progress: Optional[ProgressCallback] = None,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
        resume: Optional[bool] = None,
        preserve: Optional[bool] = None,
        retries: int = 0,
        retry_backoff: float = DEFAULT_RETRY_BACKOFF,
        recursive: bool = False,
    ) -> Progress:
        """Copies a remote file to a local file over 'sftp' or 'scp' and returns the final
        Progress record.

        recursive=True copies a remote folder and everything below it as the local folder (made
        if missing, used as it is when there), several files in flight; links and special files
        are skipped and counted (Progress.files_skipped). One Progress describes the whole tree.
        Without it a folder is refused (RemotePathError) before anything is copied. Folders
        cannot be copied over 'scp'.

        The copy runs on a worker thread while this call waits. Meanwhile progress(record), when
        given, is called on this thread about every poll_interval seconds with this transfer's
        Progress, and once more with the final one. Returning False cancels the transfer
        (TransferCancelled follows and the partial download is removed); raising cancels it too
        and the exception propagates, as KeyboardInterrupt does.

        resume=True continues a local file that holds the start of the remote one, once its
        last 64 KiB match (anything else is copied afresh; sftp only), and a cancel then keeps
        the partial file: TransferCancelled is raised and the next call continues. preserve=True
        keeps the remote file's times and permission bits, as scp -p. Both default to the
        Session's settings; a call that asks for other ones reconnects the session first.
        retries=N: when the session is lost during the transfer (a dropped link), the session
        connects again with its own settings, the host-key check included, and the transfer
        resumes, up to N times, waiting retry_backoff seconds before the first retry and twice as
        long before each further one (at most 30 s).
        """
        name = _transfer_function(_DOWNLOADS, protocol)
        args: Tuple[Any, ...] = (remote_text(remote_path), local_path(local_file))
        if not recursive and protocol == 'sftp' and self._is_directory(remote_path):
            raise RemotePathError(folder_refusal(remote_path))
        keys = self._transfer_keys(resume, preserve)
        return self._retrying(name, args, progress, poll_interval, keys, retries, retry_backoff)

    def upload(
        self,
        local_file: LocalPath,
        remote_path: Text,
        *,
        protocol: str = 'sftp',
        mode: Optional[int] = None,
        progress: Optional[ProgressCallback] = None,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
        resume: Optional[bool] = None,
        preserve: Optional[bool] = None,
        retries: int = 0,
        retry_backoff: float = DEFAULT_RETRY_BACKOFF,
        recursive: bool = False,
    ) -> Progress:
        """Copies a local file to the server over 'sftp' or 'scp'; progress and cancellation as
        for download (a cancelled upload leaves what was sent). mode (scp only) gives the new
        file's permission bits, 0o644 when None (with preserve, the local file's); sftp creates
        files with 0o644. resume, preserve and retries as for download, the other way: a remote
        file that holds the start of the local one is continued. recursive=True copies a local
        folder as a tree, as for download (LocalPathError for a folder without it)."""
        name = _transfer_function(_UPLOADS, protocol)
        args: Tuple[Any, ...] = (local_path(local_file), remote_text(remote_path))
        if not recursive and protocol == 'sftp' and os.path.isdir(local_file):
            raise LocalPathError(folder_refusal(local_file))
        if protocol == 'scp':
            args += (LIBRARY_DEFAULT_SCP_MODE if mode is None else mode,)
        elif mode is not None:
            raise ValueError('mode is only sent by scp uploads; sftp creates files with 0644')
        keys = self._transfer_keys(resume, preserve)
        return self._retrying(name, args, progress, poll_interval, keys, retries, retry_backoff)

    def _transfer_keys(self, resume: Optional[bool], preserve: Optional[bool]) -> Dict[str, bool]:
        asked = {'resume': resume, 'preserve': preserve}
        return {
            key: self._defaults[key] if asked[key] is None else bool(asked[key]) for key in asked
        }

    def _reconnect(self, keys: Mapping[str, bool]) -> None:
        """Closes the session and opens it again with keys, the other settings unchanged."""
        self.close()
        self._keys = dict(keys)
        self._config = self._config_for(self._keys)
        self.connect()

    def _session_lost(self) -> bool:
        """Whether the open session can no longer be used: a lost session fails every request
        at once, without a round trip."""
        inst = self._instance
        if inst is None or inst.owner is not self:
            return True
        try:
            self._text(
                'sftp_client_realpath', remote_text(CURRENT_DIRECTORY), placeholder=EMPTY_TEXT
            )
        except SftpError:
            return True
        return False

    def _retrying(
        self,
        name: str,
        args: Tuple[Any, ...],
        callback: Optional[ProgressCallback],
        poll_interval: float,
        keys: Dict[str, bool],
        retries: int,
        retry_backoff: float,
    ) -> Progress:
        if retries < 0:
            raise ValueError('retries must be 0 or more, not %r' % (retries,))
        if keys != self._keys:
            self._reconnect(keys)
        wait = retry_backoff
        for attempt in range(retries + 1):
            try:
                if attempt > 0:
                    # What arrived before the link dropped is kept and continued.
                    self._reconnect(dict(keys, resume=True))
                return self._transfer(name, args, callback, poll_interval)
            except (TransferCancelled, HostKeyError, AuthenticationFailed):
                # A server that now shows another key, or refuses the login, is not retried.
                raise
            except SftpError:
                if attempt == retries or not self._session_lost():
                    raise
            time.sleep(wait)
            wait = min(wait * 2, MAX_RETRY_BACKOFF)
        raise AssertionError('unreachable')

    # Calls.

    def _held(self) -> Instance:
        """The copy of the library this Session's session is in; NotConnected when it holds
        none."""
        self._require_owner()
        assert self._instance is not None
        return self._instance

    def _require_owner(self) -> None:
        if self._instance is None or self._instance.owner is not self:
            raise NotConnected(NOT_CONNECTED)

    def _status(self, name: str, *args: Any) -> None:
        inst = self._held()
        with inst.session_lock:
            self._require_owner()
            _calls.call_status(inst, getattr(inst.lib, name), *args)

    def _text(self, name: str, *args: Any, json2_buffer: bool = False, **options: Any) -> bytes:
        inst = self._held()
        with inst.session_lock:
            self._require_owner()
            return _calls.call_text(
                inst,
                getattr(inst.lib, name),
                *args,
                buffer_lock=inst.json2_buffer_lock if json2_buffer else None,
                **options,
            )

    def _transfer(
        self,
        name: str,
        args: Tuple[Any, ...],
        callback: Optional[ProgressCallback],
        poll_interval: float,
    ) -> Progress:
        inst = self._held()

        def call() -> None:
            # The session may have been closed while the transfer waited for the session lock.
            self._require_owner()
            _calls.call_transfer_status(inst, getattr(inst.lib, name), *args)

        return run_transfer(inst, call, callback, poll_interval)
