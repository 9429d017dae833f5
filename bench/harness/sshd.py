"""The bench's throwaway OpenSSH sshd on 127.0.0.1: the Python tests' launcher
(python/tests/servers.py) with the options the figures need, and what the bench reads from its
log."""
import os
import re
import sys

sys.path.insert(
    0,
    os.path.join(
        os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "python", "tests"
    ),
)
from servers import SshdServer  # noqa: E402  (found through the path above)

# Ahead of the launcher's own lines, so these win where both name a keyword.
BENCH_OPTIONS = [
    # The negotiated cipher and MAC are logged only from DEBUG1 on.
    "LogLevel DEBUG1",
    "MaxStartups 100",
    "MaxSessions 50",
    "PrintLastLog no",
    # The user's shell runs "scp -t/-f" for every SCP transfer. With SHLVL set, bash skips
    # ~/.bashrc for ssh commands, so whatever the machine's rc files do (here: pyenv rehash,
    # which waits on a lock) stays out of the figures.
    "SetEnv SHLVL=1",
]


def start_sshd(folder):
    """sshd with its keys, config, log and pid file (sshd.pid, which bench/run.sh reads to clean
    up after a killed run) in folder; its authorized client key is key_path. Stop it with
    close()."""
    return SshdServer(folder=folder, options=BENCH_OPTIONS)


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
    if m := first(_CLIENT):
        out["client_software"] = m[0]
    if m := first(_KEX):
        out["kex"] = m[0]
    if m := first(_HOSTKEY):
        out["host_key"] = m[0]
    if m := first(_C2S):
        out["c2s_cipher"], out["c2s_mac"] = m[0], m[1]
    if m := first(_S2C):
        out["s2c_cipher"], out["s2c_mac"] = m[0], m[1]
        c2s_zip = first(_C2S)[2] if first(_C2S) else "none"
        out["compression"] = m[2] if m[2] == c2s_zip else f"{c2s_zip} / {m[2]}"
    return out
