"""Real SSH servers on 127.0.0.1 for the binding's tests, each owning its processes and files.

SshdServer: OpenSSH's sshd with key login for the current user and internal SFTP; known_hosts
names a file that holds its host key. The bench (bench/harness/sshd.py) runs its server through
this one too, with options of its own.
ScriptServer: tests/fixtures/script_server.py (asyncssh), password login, SFTP chrooted to root,
in one of the fixture's modes (some misbehave on purpose).
"""

import base64
import hashlib
import os
import pathlib
import pwd
import selectors
import signal
import socket
import subprocess
import tempfile
import time

SSHD = '/usr/sbin/sshd'
SSH_KEYGEN = '/usr/bin/ssh-keygen'
SCRIPT_PYTHON = '/usr/bin/python3'  # Debian's interpreter, the one that has asyncssh
SCRIPT_SERVER = os.path.join(
    os.path.dirname(os.path.abspath(__file__)),
    os.pardir,
    os.pardir,
    'tests',
    'fixtures',
    'script_server.py',
)
PRIVSEP_DIR = '/run/sshd'
LOOPBACK = '127.0.0.1'
START_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 5.0
PORT_ATTEMPTS = 3
SCRIPT_USER = 'tester'
SCRIPT_PASSWORD = 's3cret pass'


def _server_environment():
    # A sanitizer runtime preloaded for the library under test has no business in the servers.
    return {key: value for key, value in os.environ.items() if key != 'LD_PRELOAD'}


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def sha1_fingerprint(public_key_line):
    """The library's fingerprint text of an OpenSSH public key line."""
    blob = base64.b64decode(public_key_line.split()[1])
    digest = hashlib.sha1(blob).hexdigest()
    return ':'.join(digest[i : i + 2] for i in range(0, len(digest), 2))


def sha256_fingerprint(public_key_line):
    """OpenSSH's SHA256:<base64> fingerprint of a public key line."""
    blob = base64.b64decode(public_key_line.split()[1])
    return 'SHA256:' + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip('=')


def known_hosts_line(host, port, public_key_line):
    """A known_hosts entry for host:port, in OpenSSH's [host]:port form for ports other than 22."""
    key_type, key = public_key_line.split()[:2]
    return '[%s]:%d %s %s\n' % (host, port, key_type, key)


def _sends_banner(port, timeout):
    try:
        with socket.create_connection((LOOPBACK, port), timeout=timeout) as conn:
            return conn.recv(256).startswith(b'SSH-2.0')
    except OSError:
        return False


def _descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def _keygen(path, key_type='ed25519'):
    subprocess.run(
        [SSH_KEYGEN, '-q', '-t', key_type, '-N', '', '-C', 'python-test', '-f', path],
        check=True,
        env=_server_environment(),
        timeout=60,
    )


class SshdServer:
    """sshd on a free port; authorized key at key_path, host key fingerprints in fingerprint
    (SHA-1, the library's form) and fingerprint_sha256, its type in host_key_type, and a
    known_hosts file that lists it."""

    host = LOOPBACK

    def __init__(self, folder=None, options=()):
        """folder: where its keys, config and log go (kept; a temporary folder, removed on exit,
        when None). options: sshd_config lines put ahead of the defaults, so they override them:
        sshd takes the first value of a keyword."""
        self._dir = None if folder else tempfile.TemporaryDirectory(prefix='tarnwick-py-sshd-')
        self._folder = folder or self._dir.name
        os.makedirs(self._folder, exist_ok=True)
        self._options = list(options)
        self._log_path = self._file('sshd.log')
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.key_path = self._file('id_ed25519')
        host_key = self._file('host_ed25519')
        _keygen(self.key_path)
        _keygen(host_key)
        with open(self.key_path + '.pub') as f, open(self._file('authorized_keys'), 'w') as out:
            out.write(f.read())
        with open(host_key + '.pub') as f:
            self.host_key_line = f.read()
        self.fingerprint = sha1_fingerprint(self.host_key_line)
        self.fingerprint_sha256 = sha256_fingerprint(self.host_key_line)
        self.host_key_type = self.host_key_line.split()[0]
        self.known_hosts = self._file('known_hosts')
        os.makedirs(PRIVSEP_DIR, mode=0o755, exist_ok=True)
        self._process = None
        try:
            self._start(host_key)
            with open(self.known_hosts, 'w') as f:
                f.write(known_hosts_line(self.host, self.port, self.host_key_line))
        except BaseException:
            self._remove_folder()
            raise

    def _file(self, name):
        return os.path.join(self._folder, name)

    def _remove_folder(self):
        if self._dir is not None:
            self._dir.cleanup()

    def _config(self, host_key):
        return '\n'.join(
            self._options
            + [
                'ListenAddress %s' % LOOPBACK,
                'Port %d' % self.port,
                'HostKey %s' % host_key,
                'StrictModes no',
                'UsePAM no',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'PubkeyAuthentication yes',
                'PermitRootLogin yes',
                'AuthorizedKeysFile %s' % self._file('authorized_keys'),
                'Subsystem sftp internal-sftp',
                'PidFile %s' % self._file('sshd.pid'),
                'PrintMotd no',
                # scp runs through the login shell, which reads ~/.bashrc; a slow or blocking
                # start-up file there (a shell-tool lock, say) must not stall the tests.
                'SetEnv HOME=%s' % self._folder,
                'UseDNS no',
                '',
            ]
        )

    def _start(self, host_key):
        log_path = self._log_path
        # A free port can be taken by someone else before sshd binds it: try another then.
        for _ in range(PORT_ATTEMPTS):
            self.port = free_port()
            with open(self._file('sshd_config'), 'w') as f:
                f.write(self._config(host_key))
            with open(log_path, 'wb') as log:
                self._process = subprocess.Popen(
                    [SSHD, '-D', '-e', '-f', self._file('sshd_config')],
                    stdin=subprocess.DEVNULL,
                    stdout=log,
                    stderr=log,
                    env=_server_environment(),
                    start_new_session=True,
                )
            deadline = time.monotonic() + START_TIMEOUT_S
            while time.monotonic() < deadline and self._process.poll() is None:
                if _sends_banner(self.port, 1.0):
                    return
                time.sleep(0.01)
            self.close()
            with open(log_path, errors='replace') as f:
                log_text = f.read()
            if 'Address already in use' not in log_text:
                break
        raise RuntimeError('sshd did not start on port %d:\n%s' % (self.port, log_text))

    def close(self):
        if self._process is None:
            return
        tree = _descendants(self._process.pid)
        for pid in [self._process.pid] + tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._process.wait(STOP_TIMEOUT_S)
        self._process = None

    @property
    def pid(self):
        """The listening sshd; each connection runs in a process below it."""
        return self._process.pid

    def log_size(self):
        try:
            return os.path.getsize(self._log_path)
        except FileNotFoundError:
            return 0

    def log_since(self, offset):
        """sshd's log from byte offset on (a log_size() taken earlier)."""
        with open(self._log_path, errors='replace') as f:
            f.seek(offset)
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        self._remove_folder()


class ScriptServer:
    """The asyncssh fixture server in one of its modes; remote "/" is the folder root."""

    host = LOOPBACK
    user = SCRIPT_USER
    password = SCRIPT_PASSWORD

    def __init__(self, mode='normal', param=None):
        self._dir = tempfile.TemporaryDirectory(prefix='tarnwick-py-script-')
        self.root = os.path.join(self._dir.name, 'root')
        self.root_path = pathlib.Path(self.root)
        os.mkdir(self.root)
        self._log = open(os.path.join(self._dir.name, 'server.log'), 'wb')
        # The server exits when its stdin closes, so it never outlives a crashed test.
        self._process = subprocess.Popen(
            [SCRIPT_PYTHON, SCRIPT_SERVER, '--mode', mode, '--root', self.root]
            + ([] if param is None else ['--param', str(param)]),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self._log,
            env=_server_environment(),
        )
        try:
            self.port = int(self._read_value('PORT'))
            self.fingerprint = self._read_value('HOSTKEY_SHA1')
        except BaseException:
            self.__exit__()
            raise

    def _read_value(self, key):
        line = b''
        deadline = time.monotonic() + START_TIMEOUT_S
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            while not line.endswith(b'\n'):
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    raise RuntimeError('script server sent no %s line' % key)
                byte = os.read(self._process.stdout.fileno(), 1)
                if not byte:
                    raise RuntimeError('script server exited before its %s line' % key)
                line += byte
        name, _, value = line.decode().strip().partition(' ')
        if name != key:
            raise RuntimeError('script server sent %r, expected %s' % (line, key))
        return value

    def close(self):
        if self._process is None:
            return
        self._process.stdin.close()
        try:
            self._process.wait(STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait(STOP_TIMEOUT_S)
        self._process.stdout.close()
        self._process = None
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        self._dir.cleanup()


def _serve_until_stdin_closes(kind, *arguments):
    """Runs one server for a test written in another language (arguments: sshd, or script, a
    mode and its parameter if any): prints its details as one JSON line on stdout, then keeps the server until stdin
    closes, so it never outlives its test."""
    import json
    import sys

    servers = {'sshd': SshdServer, 'script': ScriptServer}
    with servers[kind](*arguments) as server:
        details = {
            name: value
            for name, value in vars(server).items()
            if not name.startswith('_') and isinstance(value, (str, int))
        }
        details.update(host=server.host, user=server.user)
        if isinstance(server, ScriptServer):
            details['password'] = server.password
        sys.stdout.write(json.dumps(details) + '\n')
        sys.stdout.flush()
        sys.stdin.read()


if __name__ == '__main__':
    import sys

    _serve_until_stdin_closes(*sys.argv[1:])
