"""ProFTPD's mod_sftp on 127.0.0.1 for the bench (--server proftpd): a throwaway config with
the account "tester" (this process's uid and gid, no DefaultRoot, so remote paths are this
machine's), the client key in RFC 4716 form and a host key made per run. It offers the attributes
of the bench's sshd that the run uses."""
import os
import socket
import subprocess
import time

PROFTPD = "/usr/sbin/proftpd"
START_TIMEOUT_S = 10


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _keygen(*args):
    subprocess.run(["ssh-keygen", "-q", *args], check=True, capture_output=True)


class ProftpdServer:
    def __init__(self, folder):
        os.makedirs(folder)
        self._folder = folder
        self.user = "tester"
        self.key_path = self._file("id_ed25519")
        _keygen("-t", "ed25519", "-N", "", "-f", self.key_path)
        _keygen("-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f", self._file("host_ecdsa"))
        rfc4716 = subprocess.run(
            ["ssh-keygen", "-e", "-f", self.key_path + ".pub"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout
        os.makedirs(self._file("keys"))
        with open(self._file("keys/" + self.user), "w") as f:
            f.write(rfc4716)
        # ProFTPD refuses an AuthUserFile that others may read. The password field is locked.
        self._write_private("passwd", f"{self.user}:!:{os.getuid()}:{os.getgid()}::/:/bin/sh\n")
        self._write_private("group", f"bench:x:{os.getgid()}:\n")
        self._log_path = self._file("sftp.log")
        self.port = _free_port()
        with open(self._file("proftpd.conf"), "w") as f:
            f.write(
                "\n".join(
                    [
                        "ServerType standalone",
                        'ServerName "bench"',
                        "DefaultAddress 127.0.0.1",
                        "SocketBindTight on",
                        f"Port {self.port}",
                        "UseIPv6 off",
                        "ModulePath /usr/lib/proftpd",
                        "LoadModule mod_sftp.c",
                        "<IfModule mod_delay.c>",
                        "  DelayEngine off",
                        "</IfModule>",
                        f"PidFile {self._file('proftpd.pid')}",
                        f"ScoreboardFile {self._file('proftpd.scoreboard')}",
                        f"SystemLog {self._file('proftpd.log')}",
                        "TransferLog none",
                        "WtmpLog off",
                        "UseReverseDNS off",
                        "User nobody",
                        "Group nogroup",
                        "MaxInstances 100",
                        "AuthOrder mod_auth_file.c",
                        f"AuthUserFile {self._file('passwd')}",
                        f"AuthGroupFile {self._file('group')}",
                        "RequireValidShell off",
                        "RootLogin on",
                        "Umask 022",
                        "AllowOverwrite on",
                        "SFTPEngine on",
                        f"SFTPLog {self._log_path}",
                        f"SFTPHostKey {self._file('host_ecdsa')}",
                        f"SFTPAuthorizedUserKeys file:{self._file('keys/%u')}",
                        "SFTPAuthMethods publickey",
                        "",
                    ]
                )
            )
        self._process = subprocess.Popen(
            [PROFTPD, "-n", "-q", "-c", self._file("proftpd.conf")],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                raise RuntimeError("proftpd exited at start; see " + self._file("proftpd.log"))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(64).startswith(b"SSH-2.0"):
                        return
            except OSError:
                time.sleep(0.05)
        self.close()
        raise RuntimeError("proftpd sent no banner")

    def _file(self, name):
        return os.path.join(self._folder, name)

    def _write_private(self, name, text):
        with open(self._file(name), "w") as f:
            f.write(text)
        os.chmod(self._file(name), 0o600)

    @property
    def pid(self):
        return self._process.pid

    def log_size(self):
        return os.path.getsize(self._log_path) if os.path.exists(self._log_path) else 0

    def log_since(self, offset):
        if not os.path.exists(self._log_path):
            return ""
        with open(self._log_path, errors="replace") as f:
            f.seek(offset)
            return f.read()

    def close(self):
        if self._process.poll() is None:
            # The listener and its per-connection processes share its session.
            os.killpg(self._process.pid, 9)
            self._process.wait()
