"""A throwaway OpenSSH sshd on 127.0.0.1 with its own keys, config and log, for one bench run."""
import os
import re
import signal
import socket
import subprocess
import time

SSHD = "/usr/sbin/sshd"
KEYGEN = "/usr/bin/ssh-keygen"
START_TIMEOUT_S = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sends_banner(port, timeout_s=1.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout_s) as s:
            return s.recv(64).startswith(b"SSH-2.0")
    except OSError:
        return False


def keygen(path):
    for stale in (path, path + ".pub"):
        if os.path.exists(stale):
            os.remove(stale)
    subprocess.run([KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "tarnwick-bench", "-f", path],
                   check=True)


class Sshd:
    """sshd with one ed25519 host key and one authorized ed25519 client key (self.client_key).

    LogLevel DEBUG1, because the negotiated cipher and MAC are logged only from that level.
    Like the test fixture's server: StrictModes no, UsePAM no, internal-sftp, key login only.
    """

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.host_key = os.path.join(folder, "host_ed25519")
        self.client_key = os.path.join(folder, "id_ed25519")
        self.log_path = os.path.join(folder, "sshd.log")
        self.proc = None
        self.port = None
        self.user = "root" if os.getuid() == 0 else os.environ.get("USER", "root")

    def start(self):
        # sshd refuses to start without its privilege-separation folder; containers often lack it.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        keygen(self.host_key)
        keygen(self.client_key)
        authorized = os.path.join(self.folder, "authorized_keys")
        with open(self.client_key + ".pub") as src, open(authorized, "w") as dst:
            dst.write(src.read())
        for _attempt in range(3):
            self.port = free_port()
            config = os.path.join(self.folder, "sshd_config")
            with open(config, "w") as f:
                f.write("\n".join([
                    "ListenAddress 127.0.0.1",
                    f"Port {self.port}",
                    f"HostKey {self.host_key}",
                    "StrictModes no",
                    "UsePAM no",
                    "PasswordAuthentication no",
                    "KbdInteractiveAuthentication no",
                    "PubkeyAuthentication yes",
                    "PermitRootLogin yes",
                    f"AuthorizedKeysFile {authorized}",
                    "Subsystem sftp internal-sftp",
                    f"PidFile {os.path.join(self.folder, 'sshd.pid')}",
                    "LogLevel DEBUG1",
                    "MaxStartups 100",
                    "MaxSessions 50",
                    "PrintMotd no",
                    "PrintLastLog no",
                    "UseDNS no",
                    # The user's shell runs "scp -t/-f" for every SCP transfer. With SHLVL set,
                    # bash skips ~/.bashrc for ssh commands, so whatever the machine's rc files
                    # do (here: pyenv rehash, which waits on a lock) stays out of the figures.
                    "SetEnv SHLVL=1",
                ]) + "\n")
            self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", config, "-E", self.log_path],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
            deadline = time.monotonic() + START_TIMEOUT_S
            while time.monotonic() < deadline and self.proc.poll() is None:
                if sends_banner(self.port):
                    return self
                time.sleep(0.05)
            log = self.log_text()
            self.stop()
            if "Address already in use" not in log:
                raise RuntimeError(f"sshd did not start on port {self.port}:\n{log}")
        raise RuntimeError("sshd found no free port")

    def stop(self):
        if self.proc is None:
            return
        # sshd runs in its own session: the group holds the listener and every connection.
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=5)
        self.proc = None

    def log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except FileNotFoundError:
            return 0

    def log_since(self, offset):
        with open(self.log_path, errors="replace") as f:
            f.seek(offset)
            return f.read()


_KEX = re.compile(r"kex: algorithm: (\S+)")
_HOSTKEY = re.compile(r"kex: host key algorithm: (\S+)")
_C2S = re.compile(r"kex: client->server cipher: (\S+) MAC: (\S+) compression: (\S+)")
_S2C = re.compile(r"kex: server->client cipher: (\S+) MAC: (\S+) compression: (\S+)")
_CLIENT = re.compile(r"[Rr]emote protocol version [\d.]+, remote software version (\S+)")


def negotiated(log_part):
    """The algorithms of the first connection in a piece of sshd's DEBUG1 log."""
    def first(rx):
        m = rx.search(log_part)
        return m.groups() if m else None
    out = {}
    if (m := first(_CLIENT)):
        out["client_software"] = m[0]
    if (m := first(_KEX)):
        out["kex"] = m[0]
    if (m := first(_HOSTKEY)):
        out["host_key"] = m[0]
    if (m := first(_C2S)):
        out["c2s_cipher"], out["c2s_mac"] = m[0], m[1]
    if (m := first(_S2C)):
        out["s2c_cipher"], out["s2c_mac"] = m[0], m[1]
        c2s_zip = first(_C2S)[2] if first(_C2S) else "none"
        out["compression"] = m[2] if m[2] == c2s_zip else f"{c2s_zip} / {m[2]}"
    return out
