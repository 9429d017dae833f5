"""The clients under test and how each one runs a transfer, a connect and a listing.

Every measurement comes back as a dict ("sample") with at least: tool, basis, ok, error, seconds;
transfers add bytes, cpu_s and maxrss_kb; listings add files_returned.

Basis says what the seconds cover:
  "with connect"   a whole client process: start, connect, authenticate, the operation, exit
                   (what a user of the command-line tools waits for);
  "transfer only"  the operation alone inside an open session (the library's driver and the
                   Python workers time it themselves).
"""
import json
import os

from measure import Worker, run_process

WITH_CONNECT = "with connect"
TRANSFER_ONLY = "transfer only"
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
SSH_OPTIONS = [
    "-o",
    "StrictHostKeyChecking=no",
    "-o",
    "UserKnownHostsFile=/dev/null",
    "-o",
    "BatchMode=yes",
    "-o",
    "LogLevel=ERROR",
]


class Link:
    """Where the clients connect for one emulated link, and the run's folders and key."""

    def __init__(self, rtt_ms, port, sshd, scratch, driver):
        self.rtt_ms = rtt_ms
        self.port = port
        self.user = sshd.user
        self.key = sshd.key_path
        self.scratch = scratch
        self.driver = driver

    def config_json(self):
        return json.dumps(
            {
                "host": "127.0.0.1",
                "user": self.user,
                "private_key": self.key,
                "port": self.port,
                "timeout_ms": 600000,
            }
        )


def timeout_for(size_bytes):
    # Generous: only a hung client should ever meet it (the slowest case moves ~0.5 MB/s).
    return 120 + size_bytes / 200e3


def sample(tool, basis, ok, seconds, error="", **extra):
    out = {"tool": tool, "basis": basis, "ok": ok, "seconds": seconds, "error": error}
    out.update(extra)
    return out


def process_sample(tool, result, nbytes):
    error = (
        ""
        if result.ok
        else (("timed out; " if result.timed_out else "") + result.stderr.strip()[-300:])
    )
    return sample(
        tool,
        WITH_CONNECT,
        result.ok,
        result.wall_s,
        error,
        bytes=nbytes,
        cpu_s=result.cpu_s,
        maxrss_kb=result.maxrss_kb,
    )


class Tool:
    name = ""
    slug = ""
    basis = WITH_CONNECT
    ops = set()  # of (protocol, direction)
    lists = False
    connects = False
    note = ""

    def start(self, link):
        pass

    def stop(self):
        pass

    def transfer(self, link, protocol, direction, src, dst, size):
        raise NotImplementedError

    def connect(self, link):
        return []

    def list(self, link, folder):
        return []


class Tarnwick(Tool):
    """Our library through the bench driver, one driver process per measurement. The process's
    wall time is the "with connect" figure; the driver's own timer of the call, inside the same
    session, is the "transfer only" figure; the connect line is kept as connect_s."""

    ops = {("sftp", "download"), ("sftp", "upload"), ("scp", "download"), ("scp", "upload")}
    lists = True
    connects = True

    def __init__(self, name="tarnwick", driver=None, channels=1):
        # Another build of the driver (an older library, say) runs as a client of its own
        # beside ours, so its ratio to ours is a before/after comparison made in the same rounds.
        # channels > 1: the same library with "sftp_channels", one large file over that many.
        self.name = name
        self.slug = name
        self.driver = driver
        self.channels = channels
        self.note = f"driver {driver}" if driver else ""
        if channels > 1:
            self.note = f'"sftp_channels": {channels}'

    def _config(self, link):
        config = json.loads(link.config_json())
        if self.channels > 1:
            config["sftp_channels"] = self.channels
        return json.dumps(config)

    def _run(self, link, words, timeout):
        argv = [self.driver or link.driver, self._config(link), "run"] + words
        result = run_process(argv, link.scratch, timeout)
        lines = result.json_lines()
        connect = next((x for x in lines if x.get("op") == "connect"), {})
        main = next((x for x in lines if x.get("rep") == 0), {})
        return result, connect, main

    def transfer(self, link, protocol, direction, src, dst, size):
        op = f"{protocol}_{direction}"
        result, connect, main = self._run(link, [op, src, dst], timeout_for(size))
        ok = result.ok and main.get("ok", False)
        error = main.get("error") or connect.get("error") or result.stderr.strip()[-300:]
        outer = process_sample(self.name, result, main.get("bytes", -1))
        outer.update(ok=ok, error="" if ok else error, connect_s=connect.get("wall_s"))
        inner = sample(
            self.name,
            TRANSFER_ONLY,
            ok,
            main.get("wall_s", 0.0),
            "" if ok else error,
            bytes=main.get("bytes", -1),
            cpu_s=main.get("user_s", 0.0) + main.get("sys_s", 0.0),
            user_s=main.get("user_s", 0.0),
            sys_s=main.get("sys_s", 0.0),
            maxrss_kb=result.maxrss_kb,
            connect_s=connect.get("wall_s"),
        )
        return [outer, inner]

    def connect(self, link):
        result, connect, _ = self._run(link, ["connect"], 120)
        ok = result.ok and connect.get("ok", False)
        error = "" if ok else (connect.get("error") or result.stderr.strip()[-300:])
        return [
            sample(self.name, "in process", ok, connect.get("wall_s", 0.0), error),
            sample(self.name, "whole process", ok, result.wall_s, error),
        ]

    def list(self, link, folder):
        result, _, main = self._run(link, ["list", folder], 600)
        ok = result.ok and main.get("ok", False)
        error = "" if ok else (main.get("error") or result.stderr.strip()[-300:])
        extra = dict(
            files_returned=main.get("files_returned", -1),
            entries_total=main.get("entries_total", -1),
            json_bytes=main.get("json_bytes", -1),
        )
        return [
            sample(self.name, TRANSFER_ONLY, ok, main.get("wall_s", 0.0), error, **extra),
            sample(self.name, WITH_CONNECT, ok, result.wall_s, error, **extra),
        ]


def ssh_target(link):
    return f"{link.user}@127.0.0.1"


# OpenSSH's client picks chacha20-poly1305 by default; forced to AES-GCM it is compared with
# ours on the same cipher.
AES_GCM = ["-c", "aes128-gcm@openssh.com"]


class OpenSshSftp(Tool):
    name = "openssh sftp"
    slug = "sftp"
    ops = {("sftp", "download"), ("sftp", "upload")}
    lists = True
    connects = True
    cipher_options = []

    def __init__(self, aes_gcm=False):
        if aes_gcm:
            self.name, self.slug = "openssh sftp -c aes128-gcm", "sftp-gcm"
            self.lists = self.connects = False
            self.cipher_options = AES_GCM

    def _batch(self, link, commands, timeout):
        batch = os.path.join(link.scratch, "sftp-batch")
        with open(batch, "w") as f:
            f.write("".join(c + "\n" for c in commands))
        argv = (
            ["sftp", "-b", batch, "-i", link.key, "-P", str(link.port)]
            + SSH_OPTIONS
            + self.cipher_options
            + [ssh_target(link)]
        )
        return run_process(argv, link.scratch, timeout)

    def transfer(self, link, protocol, direction, src, dst, size):
        verb = "get" if direction == "download" else "put"
        result = self._batch(link, [f"{verb} {src} {dst}"], timeout_for(size))
        return [process_sample(self.name, result, size if result.ok else -1)]

    def connect(self, link):
        result = self._batch(link, [], 120)
        return [
            sample(
                self.name,
                "whole process",
                result.ok,
                result.wall_s,
                "" if result.ok else result.stderr.strip()[-300:],
            )
        ]

    def list(self, link, folder):
        result = self._batch(link, [f"ls -l {folder}"], 600)
        # Batch mode echoes each command as "sftp> ..."; every other line is one entry.
        files = sum(
            1 for line in result.stdout.splitlines() if line and not line.startswith("sftp>")
        )
        return [
            sample(
                self.name,
                WITH_CONNECT,
                result.ok,
                result.wall_s,
                "" if result.ok else result.stderr.strip()[-300:],
                files_returned=files,
            )
        ]


class OpenSshTrue(Tool):
    """`ssh host true`: the time OpenSSH takes to log in, run nothing and leave."""

    name = "openssh ssh true"
    slug = "ssh"
    connects = True

    def connect(self, link):
        argv = (
            ["ssh", "-i", link.key, "-p", str(link.port)] + SSH_OPTIONS + [ssh_target(link), "true"]
        )
        result = run_process(argv, link.scratch, 120)
        return [
            sample(
                self.name,
                "whole process",
                result.ok,
                result.wall_s,
                "" if result.ok else result.stderr.strip()[-300:],
            )
        ]


class Scp(Tool):
    """OpenSSH scp. Since OpenSSH 9.0 its default is the SFTP protocol underneath; -O is the
    classic SCP protocol that the library's scp_* functions speak."""

    def __init__(self, legacy, aes_gcm=False):
        self.legacy = legacy
        self.name = "openssh scp -O" if legacy else "openssh scp"
        self.slug = "scp-O" if legacy else "scp"
        self.cipher_options = AES_GCM if aes_gcm else []
        if aes_gcm:
            self.name += " -c aes128-gcm"
            self.slug += "-gcm"
        self.ops = {("scp", "download"), ("scp", "upload")}
        self.note = (
            "classic SCP protocol" if legacy else "OpenSSH 9 default: SFTP protocol underneath"
        )

    def transfer(self, link, protocol, direction, src, dst, size):
        remote = f"{ssh_target(link)}:"
        pair = [remote + src, dst] if direction == "download" else [src, remote + dst]
        argv = (
            ["scp"]
            + (["-O"] if self.legacy else [])
            + ["-i", link.key, "-P", str(link.port)]
            + SSH_OPTIONS
            + self.cipher_options
            + pair
        )
        result = run_process(argv, link.scratch, timeout_for(size))
        return [process_sample(self.name, result, size if result.ok else -1)]


class Curl(Tool):
    """curl's sftp:// and scp:// (libssh2 underneath in Debian's build); -k skips the host key."""

    name = "curl"
    slug = "curl"
    ops = {("sftp", "download"), ("sftp", "upload"), ("scp", "download"), ("scp", "upload")}
    lists = True

    def _argv(self, link):
        return ["curl", "-sS", "-k", "--key", link.key, "--pubkey", link.key + ".pub"]

    def _url(self, link, protocol, path):
        return f"{protocol}://{link.user}@127.0.0.1:{link.port}{path}"

    def transfer(self, link, protocol, direction, src, dst, size):
        if direction == "download":
            argv = self._argv(link) + ["-o", dst, self._url(link, protocol, src)]
        else:
            argv = self._argv(link) + ["-T", src, self._url(link, protocol, dst)]
        result = run_process(argv, link.scratch, timeout_for(size))
        return [process_sample(self.name, result, size if result.ok else -1)]

    def list(self, link, folder):
        result = run_process(
            self._argv(link) + [self._url(link, "sftp", folder.rstrip("/") + "/")],
            link.scratch,
            600,
        )
        files = sum(
            1 for line in result.stdout.splitlines() if line and line.split()[-1] not in (".", "..")
        )
        return [
            sample(
                self.name,
                WITH_CONNECT,
                result.ok,
                result.wall_s,
                "" if result.ok else result.stderr.strip()[-300:],
                files_returned=files,
            )
        ]


class PythonWorker(Tool):
    """A Python client kept connected for the whole link; it times each call itself."""

    basis = TRANSFER_ONLY
    lists = True
    connects = True
    script = ""

    def __init__(self):
        self.worker = None
        self.start_error = ""

    def start(self, link):
        self.stop()
        argv = [
            PYTHON,
            os.path.join(HERE, "workers", self.script),
            "127.0.0.1",
            str(link.port),
            link.user,
            link.key,
        ]
        try:
            self.worker = Worker(argv, os.path.join(link.scratch, f"{self.slug}.stderr"), 120)
        except (OSError, EOFError, TimeoutError) as e:
            self.worker, self.start_error = None, f"worker did not start: {e}"
            return
        if not self.worker.first.get("ok"):
            self.start_error = self.worker.first.get("error", "connect failed")
            self.stop()

    def stop(self):
        if self.worker is not None:
            self.worker.close()
            self.worker = None

    def _ask(self, words, timeout):
        if self.worker is None:
            return {"ok": False, "error": self.start_error or "worker not running"}
        self.worker.timeout_s = timeout
        try:
            return self.worker.request(words)
        except (OSError, EOFError, TimeoutError, ValueError) as e:
            self.start_error = f"worker lost: {e}"
            self.stop()
            return {"ok": False, "error": self.start_error}

    def transfer(self, link, protocol, direction, src, dst, size):
        r = self._ask([f"{protocol}_{direction}", src, dst], timeout_for(size))
        return [
            sample(
                self.name,
                TRANSFER_ONLY,
                r.get("ok", False),
                r.get("wall_s", 0.0),
                r.get("error", ""),
                bytes=r.get("bytes", -1),
                cpu_s=r.get("user_s", 0.0) + r.get("sys_s", 0.0),
                maxrss_kb=r.get("maxrss_kb", 0),
            )
        ]

    def connect(self, link):
        r = self._ask(["connect"], 120)
        return [
            sample(
                self.name,
                "in process",
                r.get("ok", False),
                r.get("wall_s", 0.0),
                r.get("error", ""),
            )
        ]

    def list(self, link, folder):
        r = self._ask(["list", folder], 600)
        return [
            sample(
                self.name,
                TRANSFER_ONLY,
                r.get("ok", False),
                r.get("wall_s", 0.0),
                r.get("error", ""),
                files_returned=r.get("files_returned", -1),
            )
        ]


class Asyncssh(PythonWorker):
    name = "asyncssh"
    slug = "asyncssh"
    script = "asyncssh_worker.py"
    ops = {("sftp", "download"), ("sftp", "upload"), ("scp", "download"), ("scp", "upload")}


class Paramiko(PythonWorker):
    name = "paramiko"
    slug = "paramiko"
    script = "paramiko_worker.py"
    ops = {("sftp", "download"), ("sftp", "upload")}
    note = "has no SCP"


def all_tools(other_driver=None, other_name="tarnwick-other", channels=1):
    tools = [
        Tarnwick(),
        OpenSshSftp(),
        OpenSshSftp(aes_gcm=True),
        OpenSshTrue(),
        Scp(legacy=False),
        Scp(legacy=True),
        Scp(legacy=True, aes_gcm=True),
        Curl(),
        Asyncssh(),
        Paramiko(),
    ]
    if other_driver:
        tools.insert(1, Tarnwick(other_name, other_driver))
    if channels > 1:
        tools.insert(1, Tarnwick(f"tarnwick-ch{channels}", channels=channels))
    if other_driver and channels > 1:
        # The other build striped too, so that a change to striping is compared in one round.
        tools.insert(2, Tarnwick(f"{other_name}-ch{channels}", other_driver, channels))
    return tools
