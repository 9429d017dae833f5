"""Ours against OpenSSH's default clients on other servers than the default sshd: sshd offering
one cipher only (chacha20-poly1305 by default, a common hardening) and dropbear, the server of
most routers and NAS boxes. Whole processes with connect, the four transfers, interleaved
rounds; client and server each pinned to cores of their own, so the load of a shared machine hits
both clients alike. Writes JSON (every sample), a Markdown table and a chart (gnuplot).

  server_rows.py --driver PATH [--servers sshd,sshd-chacha,dropbear] [--size-mib 256]
                 [--rounds 3] [--client-cpus 4,5] [--server-cpus 6,7] [--other-driver PATH]
                 [--out DIR]
  server_rows.py --driver - --report DIR/server-rows.json   (table and chart again)

Server CPU is the listener's own and its reaped children's user+sys time (the connection
processes are reaped when they end), read from /proc before and after each client.
"""
import argparse
import json
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import tools as toolset
from main import make_random_file
from report import render_histograms
from sshd import BENCH_OPTIONS, SshdServer

MIB = 1 << 20
GIB = 1 << 30
TRANSFERS = [("sftp", "download"), ("sftp", "upload"), ("scp", "download"), ("scp", "upload")]
SERVERS = {
    "sshd": [],
    "sshd-chacha": ["Ciphers chacha20-poly1305@openssh.com"],
    "sshd-aes128-ctr": ["Ciphers aes128-ctr", "MACs hmac-sha2-256"],
    "sshd-aes128-ctr-etm": ["Ciphers aes128-ctr", "MACs hmac-sha2-256-etm@openssh.com"],
    "sshd-aes128-gcm": ["Ciphers aes128-gcm@openssh.com"],
}
DROPBEAR = "dropbear"
DROPBEAR_WINDOW = str(10 * MIB)  # its largest receive window; the default 24 KiB bounds it
START_TIMEOUT_S = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def server_cpu_s(pid):
    """utime + stime + cutime + cstime of one process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in fields[11:15]) / CLOCK_TICKS


def pin(pid, cpus):
    subprocess.run(
        ["taskset", "-a", "-p", "-c", cpus, str(pid)], check=True, stdout=subprocess.DEVNULL
    )


def wait_for_port(port):
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(4) == b"SSH-":
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no server on port {port}")


class Dropbear:
    """dropbear on 127.0.0.1 with a client key of its own. dropbear reads the login user's
    ~/.ssh/authorized_keys and has no option to read another file, so it runs in a private mount
    namespace where a throwaway folder is bound over the home: the real home is never touched,
    and the binding ends with the namespace. SHLVL=1, passed on (-e), keeps bash away from the
    rc files for scp, as with sshd."""

    def __init__(self, folder):
        self.folder = folder
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, ".ssh"), mode=0o700)
        os.chmod(home, 0o700)
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.key_path = os.path.join(folder, "id_ed25519")
        subprocess.run(
            ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.key_path], check=True
        )
        shutil.copy(self.key_path + ".pub", os.path.join(home, ".ssh", "authorized_keys"))
        host_key = os.path.join(folder, "host_ed25519")
        subprocess.run(
            ["dropbearkey", "-t", "ed25519", "-f", host_key],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.port = free_port()
        real_home = pwd.getpwuid(os.getuid()).pw_dir
        script = (
            f'mount --bind "$1" "{real_home}" && exec dropbear -F -E -e -s -W '
            f'{DROPBEAR_WINDOW} -p 127.0.0.1:{self.port} -r "$2" -P "$3"'
        )
        env = dict(os.environ, SHLVL="1")
        self.log = open(os.path.join(folder, "dropbear.log"), "wb")
        self.proc = subprocess.Popen(
            [
                "unshare",
                "--mount",
                "--propagation",
                "private",
                "sh",
                "-c",
                script,
                "sh",
                home,
                host_key,
                os.path.join(folder, "dropbear.pid"),
            ],
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            env=env,
            start_new_session=True,
        )
        wait_for_port(self.port)
        self.pid = self.proc.pid  # unshare execs sh, which execs dropbear

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        self.log.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listener_pid(server):
    return server.pid


def start_server(kind, folder):
    if kind == DROPBEAR:
        return Dropbear(folder)
    return SshdServer(folder=folder, options=BENCH_OPTIONS + SERVERS[kind])


def by_round(samples, kind, protocol, direction):
    rounds = {}
    for s in samples:
        if (
            s["server"] == kind
            and s["protocol"] == protocol
            and s["direction"] == direction
            and s["ok"]
        ):
            rounds.setdefault(s["round"], {})[s["client"]] = s
    return rounds.values()


def ratio_cell(rounds, a, b):
    ratios = [r[a]["mbps"] / r[b]["mbps"] for r in rounds if a in r and b in r]
    if not ratios:
        return "n/a"
    mbps = [statistics.median(r[c]["mbps"] for r in rounds if c in r) for c in (a, b)]
    return (
        f"{statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f}; "
        f"{mbps[0]:.0f} / {mbps[1]:.0f} MB/s)"
    )


def cpu_cell(rounds, clients):
    def per_gib(client, key):
        xs = [r[client][key] * GIB / r[client]["bytes"] for r in rounds if client in r]
        return f"{statistics.median(xs):.2f}" if xs else "n/a"

    return (
        " / ".join(per_gib(c, "client_cpu_s") for c in clients)
        + " ("
        + " / ".join(per_gib(c, "server_cpu_s") for c in clients)
        + ")"
    )


def ratio_table(samples, servers):
    clients = sorted({s["client"] for s in samples}, key=["ours", "openssh", "before"].index)
    head = " | SFTP down | SFTP up | SCP down | SCP up |"
    rule = "|---|---:|---:|---:|---:|"
    pairs = [("ours", "openssh")] + ([("ours", "before")] if "before" in clients else [])
    out = []
    for a, b in pairs:
        out += [f"| server: {a} over {b}, MB/s with connect" + head, rule]
        for kind in servers:
            out.append(
                f"| {kind} | "
                + " | ".join(ratio_cell(list(by_round(samples, kind, *t)), a, b) for t in TRANSFERS)
                + " |"
            )
        out.append("")
    out += [f"| server: CPU s/GiB {' / '.join(clients)}, client (server)" + head, rule]
    for kind in servers:
        out.append(
            f"| {kind} | "
            + " | ".join(cpu_cell(list(by_round(samples, kind, *t)), clients) for t in TRANSFERS)
            + " |"
        )
    return "\n".join(out) + "\n"


def chart(out_dir, samples, servers):
    """server-rows.png: per transfer, one cluster per server, one bar per client (median MB/s)."""
    if not shutil.which("gnuplot") or not samples:
        return
    clients = sorted({s["client"] for s in samples}, key=["ours", "openssh", "before"].index)
    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for i, (protocol, direction) in enumerate(TRANSFERS):
            data = os.path.join(tmp, f"t{i}.dat")
            with open(data, "w") as f:
                for kind in servers:
                    rounds = list(by_round(samples, kind, protocol, direction))
                    cells = [
                        statistics.median(
                            [r[c]["mbps"] for r in rounds if c in r] or [float("nan")]
                        )
                        for c in clients
                    ]
                    f.write(f'"{kind}" ' + " ".join(f"{v:.1f}" for v in cells) + "\n")
            cols = [
                (f"'{data}'" if j == 0 else "''")
                + f" using {j + 2}"
                + (":xtic(1)" if j == 0 else "")
                + f" title '{c}'"
                for j, c in enumerate(clients)
            ]
            plots.append(f"set title '{protocol} {direction}'\nplot {', '.join(cols)}\n")
        render_histograms(
            tmp,
            os.path.join(out_dir, "server-rows.png"),
            "1400,900",
            "MB/s with connect per server, median of the rounds (ours, OpenSSH's " "sftp / scp -O)",
            "set yrange [0:*]",
            -20,
            plots,
        )


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--driver", required=True)
    p.add_argument("--servers", default="sshd,sshd-chacha,dropbear")
    p.add_argument("--size-mib", type=int, default=256)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--client-cpus", default="4,5")
    p.add_argument("--server-cpus", default="6,7")
    p.add_argument(
        "--other-driver",
        default="",
        help="a second driver build (an older library), measured in the same rounds",
    )
    p.add_argument("--out", default="")
    p.add_argument(
        "--report",
        default="",
        metavar="JSON",
        help="only write the table and chart of an earlier run's server-rows.json",
    )
    args = p.parse_args()
    if args.report:
        with open(args.report) as f:
            samples = json.load(f)
        kinds = list(dict.fromkeys(s["server"] for s in samples))
        folder = os.path.dirname(os.path.abspath(args.report))
        with open(os.path.join(folder, "server-rows.md"), "w") as f:
            f.write(ratio_table(samples, kinds))
        chart(folder, samples, kinds)
        return 0
    servers = [s for s in args.servers.split(",") if s]
    for s in servers:
        if s != DROPBEAR and s not in SERVERS:
            p.error(f"unknown server {s}")
    if DROPBEAR in servers and not shutil.which("dropbear"):
        print("dropbear is not installed (Debian's dropbear-bin): its row is left out")
        servers.remove(DROPBEAR)
    work = tempfile.mkdtemp(prefix=os.environ.get("BENCH_WORK_PREFIX", "tarnwick-bench-rows-"))
    out = args.out or os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    size = args.size_mib * MIB
    data = os.path.join(work, "source")
    make_random_file(data, size)
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch)
    clients = {
        "ours": toolset.Tarnwick(driver=args.driver),
        "openssh": {"sftp": toolset.OpenSshSftp(), "scp": toolset.Scp(legacy=True)},
    }
    if args.other_driver:
        clients["before"] = toolset.Tarnwick("before", args.other_driver)
    samples = []
    try:
        for kind in servers:
            server = start_server(kind, os.path.join(work, kind))
            try:
                pid = listener_pid(server)
                pin(pid, args.server_cpus)
                link = toolset.Link(0, server.port, server, scratch, args.driver)
                # taskset in front of every client: the tools run argv as given.
                link.driver = args.driver
                for rnd in range(args.rounds):
                    for i, (protocol, direction) in enumerate(TRANSFERS):
                        names = list(clients)
                        shift = (rnd + i) % len(names)
                        for client in names[shift:] + names[:shift]:
                            tool = (
                                clients[client][protocol]
                                if client == "openssh"
                                else clients[client]
                            )
                            src = data  # the remote side is this machine too
                            dst = os.path.join(work, "dst")
                            before = server_cpu_s(pid)
                            got = pinned_transfer(
                                tool, link, protocol, direction, src, dst, size, args.client_cpus
                            )
                            time.sleep(0.3)  # the connection process ends and is reaped
                            after = server_cpu_s(pid)
                            outer = got[0]
                            ok = outer["ok"] and os.path.getsize(dst) == size
                            samples.append(
                                {
                                    "server": kind,
                                    "round": rnd,
                                    "client": client,
                                    "protocol": protocol,
                                    "direction": direction,
                                    "ok": ok,
                                    "error": outer.get("error", ""),
                                    "seconds": outer["seconds"],
                                    "bytes": size,
                                    "mbps": size / outer["seconds"] / 1e6,
                                    "client_cpu_s": outer["cpu_s"],
                                    "server_cpu_s": after - before,
                                }
                            )
                            print(json.dumps(samples[-1]), flush=True)
                            os.remove(dst)
            finally:
                server.close()
    finally:
        with open(os.path.join(out, "server-rows.json"), "w") as f:
            json.dump(samples, f, indent=1)
        table = ratio_table(samples, servers)
        chart(out, samples, servers)
        with open(os.path.join(out, "server-rows.md"), "w") as f:
            f.write(table)
        print(table)
        shutil.rmtree(os.path.join(work, "source"), ignore_errors=True)
        if not args.out:
            print(f"results in {out}")


def pinned_transfer(tool, link, protocol, direction, src, dst, size, cpus):
    """The tool's own transfer, run under taskset: run_process is wrapped for the call."""
    original = toolset.run_process

    def pinned(argv, scratch, timeout_s, env=None):
        return original(["taskset", "-c", cpus] + argv, scratch, timeout_s, env)

    toolset.run_process = pinned
    try:
        return tool.transfer(link, protocol, direction, src, dst, size)
    finally:
        toolset.run_process = original


if __name__ == "__main__":
    sys.exit(main())
