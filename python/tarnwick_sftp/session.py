"""The one SSH/SFTP session of the process as a Python object."""

import json
import os

from . import _calls, library
from ._calls import local_path, remote_text
from ._library import lib
from .entries import FileEntry
from .errors import SftpError
from .transfer import DEFAULT_POLL_INTERVAL, run_transfer

EMPTY_ARRAY = b'[]'
EMPTY_OBJECT = b'{}'
EMPTY_TEXT = b''
NOT_CONNECTED = 'not connected'
LIBRARY_DEFAULT_SCP_MODE = 0

_DOWNLOADS = {'sftp': lib.sftp_client_download, 'scp': lib.scp_client_download}
_UPLOADS = {'sftp': lib.sftp_client_upload, 'scp': lib.scp_client_upload}

# The library holds one session per process; this is the Session object that opened it, so that
# an older object, replaced by a newer one, cannot act on or close the newer one's connection.
_owner = None


def _transfer_function(table, protocol):
    try:
        return table[protocol]
    except KeyError:
        raise ValueError("protocol must be 'sftp' or 'scp', not %r" % (protocol,)) from None


class Session:
    """An SSH session with SFTP, opened on construction and closed by close() or at the end of a
    with block. Settings are those of the library's configuration object; None leaves one out
    (port 22, time-out 15000 ms, no host-key pinning; a private_key selects key login, else the
    password is used).

    The library keeps one session per process: opening a second Session replaces the first,
    whose methods then raise SftpError('not connected'). Every method raises SftpError with the
    library's message when the library reports a failure.
    """

    def __init__(self, *, host, user, port=None, password=None, private_key=None, passphrase=None,
                 timeout_ms=None, fingerprint=None):
        if private_key is not None:
            private_key = os.fsdecode(private_key)
        settings = {'host': host, 'user': user, 'port': port, 'password': password,
                    'private_key': private_key, 'passphrase': passphrase,
                    'timeout_ms': timeout_ms, 'fingerprint': fingerprint}
        self._host = host
        self._user = user
        self._config = json.dumps({key: value for key, value in settings.items()
                                   if value is not None}).encode(_calls.ENCODING)
        self.connect()

    def __repr__(self):
        return '<Session %s@%s %s>' % (self._user, self._host,
                                       'open' if self.is_connected() else 'closed')

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def connect(self):
        """Opens the session (again, after close()); the constructor calls it."""
        global _owner
        with _calls.session_lock:
            try:
                _calls.call_long_status(lib.sftp_client_connect, self._config)
            except SftpError:
                # A connect that got past its configuration check has closed any open session.
                if not lib.sftp_client_is_connected():
                    _owner = None
                raise
            _owner = self

    def close(self):
        """Closes the session; waits for a transfer running on another thread. Idempotent."""
        global _owner
        with _calls.session_lock:
            if _owner is self:
                lib.sftp_client_disconnect()
                _owner = None

    def is_connected(self):
        return _owner is self and lib.sftp_client_is_connected() == 1

    def info(self):
        """The session description dict: connected, host, port, user, banner, fingerprint (SHA-1
        of the host key, for the fingerprint setting), home, auth ("publickey" or "password")."""
        return library.session_description()

    # Remote lookup.

    def list_dir(self, path=None):
        """Entries of a remote directory (None or "" lists the login directory) as FileEntry
        objects, in server order, without "."."""
        text = self._text(lib.sftp_client_list_dir, remote_text(path), placeholder=EMPTY_ARRAY,
                          placeholder_may_succeed=True, buffer_lock=_calls.json_buffer_lock)
        return [FileEntry.from_json(item) for item in _calls.decode_json(text)]

    def stat(self, path):
        """The FileEntry of a remote path (links followed); its name is the path as given."""
        text = self._text(lib.sftp_client_stat, remote_text(path), placeholder=EMPTY_OBJECT,
                          buffer_lock=_calls.json2_buffer_lock)
        return FileEntry.from_json(_calls.decode_json(text))

    def realpath(self, path=None):
        """The canonical absolute form of a remote path (None or "" resolves ".")."""
        return _calls.decode(self._text(lib.sftp_client_realpath, remote_text(path),
                                        placeholder=EMPTY_TEXT))

    # Remote management.

    def mkdir(self, path):
        self._status(lib.sftp_client_mkdir, remote_text(path))

    def rmdir(self, path):
        self._status(lib.sftp_client_rmdir, remote_text(path))

    def delete(self, path):
        self._status(lib.sftp_client_delete, remote_text(path))

    def rename(self, source, destination):
        self._status(lib.sftp_client_rename, remote_text(source), remote_text(destination))

    def chmod(self, path, mode):
        """Sets the permission bits, e.g. chmod(path, 0o640)."""
        self._status(lib.sftp_client_chmod, remote_text(path), mode)

    # Transfers.

    def download(self, remote_path, local_file, *, protocol='sftp', progress=None,
                 poll_interval=DEFAULT_POLL_INTERVAL):
        """Copies a remote file to a local file over 'sftp' or 'scp' and returns the final
        progress dict (see tarnwick_sftp.progress).

        The copy runs on a worker thread while this call waits. Meanwhile progress(dict), when
        given, is called on this thread about every poll_interval seconds with this transfer's
        record, and once more with the final one. Returning False cancels the transfer
        (SftpError('transfer cancelled') follows and the partial download is removed); raising
        cancels it too and the exception propagates, as KeyboardInterrupt does.
        """
        function = _transfer_function(_DOWNLOADS, protocol)
        args = (remote_text(remote_path), local_path(local_file))
        return self._transfer(function, args, progress, poll_interval)

    def upload(self, local_file, remote_path, *, protocol='sftp', mode=None, progress=None,
               poll_interval=DEFAULT_POLL_INTERVAL):
        """Copies a local file to the server over 'sftp' or 'scp'; progress and cancellation as
        for download (a cancelled upload leaves what was sent). mode (scp only) gives the new
        file's permission bits, 0o644 when None; sftp creates files with 0o644."""
        function = _transfer_function(_UPLOADS, protocol)
        args = (local_path(local_file), remote_text(remote_path))
        if protocol == 'scp':
            args += (LIBRARY_DEFAULT_SCP_MODE if mode is None else mode,)
        elif mode is not None:
            raise ValueError('mode is only sent by scp uploads; sftp creates files with 0644')
        return self._transfer(function, args, progress, poll_interval)

    # Calls.

    def _require_owner(self):
        if _owner is not self:
            raise SftpError(NOT_CONNECTED)

    def _status(self, function, *args):
        with _calls.session_lock:
            self._require_owner()
            _calls.call_status(function, *args)

    def _text(self, function, *args, **options):
        with _calls.session_lock:
            self._require_owner()
            return _calls.call_text(function, *args, **options)

    def _transfer(self, function, args, callback, poll_interval):
        def call():
            self._require_owner()
            _calls.call_long_status(function, *args)
        return run_transfer(call, callback, poll_interval)
