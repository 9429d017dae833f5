"""The benchmark run: one sshd, the same files, every client, each emulated link; then the
report. Started by bench/run.sh, which builds the driver first (see bench/README.md)."""
import argparse
import datetime
import hashlib
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import report
import tools as toolset
from profile_loops import profile_transfers
from proftpd import ProftpdServer
from sshd import negotiated, start_sshd

MIB = 1 << 20
SIZES = {"1M": MIB, "16M": 16 * MIB, "64M": 64 * MIB, "256M": 256 * MIB, "1G": 1024 * MIB}
# Sizes per emulated link; 1 GiB runs on loopback only. Our SFTP upload moves about 1.3 MB/s
# over 10 ms and 0.6 MB/s over 50 ms, so five 64 MiB uploads would take 4 and 9 minutes: 16 MiB
# keeps the whole run near half an hour (--link-sizes 10=1M,64M --link-sizes 50=1M,64M for more).
DEFAULT_LINK_SIZES = {10: ["1M", "16M"], 50: ["1M", "16M"]}
# A peer's figure whose runs would take longer than this (judged from its own median at the next
# smaller size on the same link) is skipped and marked so; ours is always measured.
DEFAULT_PEER_BUDGET_S = 120
BUDGET_BASE_MIN = 16 * MIB
LIST_SIZES = [10_000, 100_000]
GROUPS = ["sftp", "scp", "connect", "list", "profile"]
PROBE_SIZE = "1M"
NAGLE_RTT_MS = 10
NAGLE_DELAYED_SIZE = "16M"
LOG_SETTLE_S = 0.3  # sshd's connection processes write their last log lines after the client ends


def parse_args():
    quick = os.environ.get("BENCH_QUICK") == "1"
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--driver", required=True, help="path of tarnwick-bench-driver")
    p.add_argument(
        "--nodelay-shim",
        default="",
        help="path of tarnwick-bench-nodelay.so (for " "the profile's TCP_NODELAY experiment)",
    )
    p.add_argument(
        "--only", default=",".join(GROUPS), help=f"comma list of {','.join(GROUPS)} (default: all)"
    )
    p.add_argument("--links", default="0,10,50", help="round-trip delays in ms; 0 = direct")
    p.add_argument(
        "--sizes",
        default="1M,64M" if quick else "1M,64M,1G",
        help="transfer sizes on loopback (default 1M,64M,1G)",
    )
    p.add_argument(
        "--link-sizes",
        action="append",
        default=[],
        metavar="RTT=SIZES",
        help="sizes over one delayed link, e.g. 50=1M,64M (defaults: "
        + "; ".join(f"{k}={','.join(v)}" for k, v in DEFAULT_LINK_SIZES.items())
        + "; other links: the loopback sizes without 1G)",
    )
    p.add_argument(
        "--peer-budget",
        type=float,
        default=DEFAULT_PEER_BUDGET_S,
        help="skip a peer's figure whose runs are estimated to take longer (seconds; "
        "0 = never skip)",
    )
    p.add_argument("--reps", type=int, default=3 if quick else 5)
    p.add_argument("--tools", default="", help="comma list of tool slugs to keep (default: all)")
    p.add_argument(
        "--other-driver",
        default="",
        help="a second driver build (e.g. of an older " "library), measured as one more client",
    )
    p.add_argument(
        "--other-name",
        default="tarnwick-other",
        help="its name in the tables (default tarnwick-other)",
    )
    p.add_argument(
        "--channels",
        type=int,
        default=1,
        help="also measure ours with this many SFTP channels (one file striped; 2-16)",
    )
    p.add_argument(
        "--server",
        default="sshd",
        choices=("sshd", "proftpd"),
        help="the server measured (proftpd: ProFTPD's mod_sftp, harness/proftpd.py)",
    )
    p.add_argument(
        "--out",
        default="",
        help="result folder (default: bench/results for a full "
        "run, bench/results/runs/<time> otherwise)",
    )
    args = p.parse_args()
    args.quick = quick
    args.only = [g for g in args.only.split(",") if g]
    args.links = [int(x) for x in args.links.split(",") if x != ""]
    args.sizes = [s for s in args.sizes.split(",") if s]
    link_sizes = {rtt: list(v) for rtt, v in DEFAULT_LINK_SIZES.items()}
    for item in args.link_sizes:
        rtt, _, sizes = item.partition("=")
        link_sizes[int(rtt)] = [s for s in sizes.split(",") if s]
    args.link_sizes = link_sizes
    for s in args.sizes + [s for v in link_sizes.values() for s in v]:
        if s not in SIZES:
            p.error(f"unknown size {s}; use {', '.join(SIZES)}")
    full = (
        not quick
        and set(args.only) == set(GROUPS)
        and args.links == [0, 10, 50]
        and args.sizes == ["1M", "64M", "1G"]
        and link_sizes == DEFAULT_LINK_SIZES
        and args.reps >= 5
        and not args.tools
        and not args.other_driver
        and args.server == "sshd"
    )
    bench_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not args.out:
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        args.out = (
            os.path.join(bench_dir, "results")
            if full
            else os.path.join(bench_dir, "results", "runs", ("quick-" if quick else "") + stamp)
        )
    args.full = full
    return args


def sizes_for(args, rtt_ms):
    if rtt_ms == 0:
        return args.sizes
    if rtt_ms in args.link_sizes:
        return args.link_sizes[rtt_ms]
    return [s for s in args.sizes if SIZES[s] < SIZES["1G"]]


def all_sizes(args):
    return set(args.sizes) | {s for rtt in args.links for s in sizes_for(args, rtt)}


def make_random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 8 * MIB)
            f.write(os.urandom(n))
            left -= n


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()


def make_listing_folder(path, count):
    os.makedirs(path)
    for i in range(count):
        with open(os.path.join(path, f"entry-{i:06d}.dat"), "wb"):
            pass


class Relay:
    """bench/harness/relay.py in its own process, so its timing does not share our interpreter."""

    def __init__(self, target_port, rtt_ms):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen(
            [
                toolset.PYTHON,
                os.path.join(here, "relay.py"),
                "--target-port",
                str(target_port),
                "--rtt-ms",
                str(rtt_ms),
            ],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "listening":
            self.stop()
            raise RuntimeError("relay did not start")
        self.port = int(line[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def relay_round_trip_ms(rtt_ms, pings=20):
    """The round trip the relay really gives (median ms), measured against a local echo."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def echo():
        conn, _ = listener.accept()
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while data := conn.recv(65536):
                conn.sendall(data)

    threading.Thread(target=echo, daemon=True).start()
    relay = Relay(listener.getsockname()[1], rtt_ms)
    times = []
    try:
        with socket.create_connection(("127.0.0.1", relay.port), timeout=10) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for _ in range(pings):
                start = time.perf_counter()
                s.sendall(b"p")
                s.recv(16)
                times.append((time.perf_counter() - start) * 1000)
    finally:
        relay.stop()
        listener.close()
    return statistics.median(times)


class Run:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.data = os.path.join(work, "data")  # the sources, both ways
        self.local = os.path.join(work, "local")  # download destinations
        self.remote = os.path.join(work, "remote")  # upload destinations (same machine)
        self.scratch = os.path.join(work, "scratch")  # batch files, client output
        for d in (self.data, self.local, self.remote, self.scratch):
            os.makedirs(d)
        self.sshd = None  # started by prepare()
        self.tools = toolset.all_tools(args.other_driver or None, args.other_name, args.channels)
        if args.tools:
            keep = set(args.tools.split(",")) | {"tarnwick", args.other_name}  # pairs need ours
            keep.add(f"tarnwick-ch{args.channels}")
            keep.add(f"{args.other_name}-ch{args.channels}")
            self.tools = [t for t in self.tools if t.slug in keep]
        self.files = {}
        self.digests = {}
        self.samples = []
        self.connects = []
        self.listings = []
        self.skipped = []
        self.measured_rtt = {}
        self.algorithms = {}
        self.profile = None
        self.loads = []
        self.started = time.time()

    def note_load(self, when):
        self.loads.append({"when": when, "loadavg": list(os.getloadavg())})

    def say(self, text):
        print(f"[{time.time() - self.started:7.1f}s] {text}", flush=True)

    def link(self, rtt_ms, port):
        return toolset.Link(rtt_ms, port, self.sshd, self.scratch, self.args.driver)

    def protocols(self):
        return [p for p in ("sftp", "scp") if p in self.args.only]

    def prepare(self):
        if self.args.server == "proftpd":
            self.sshd = ProftpdServer(os.path.join(self.work, "proftpd"))
        else:
            self.sshd = start_sshd(os.path.join(self.work, "sshd"))
        self.say(f"{self.args.server} on 127.0.0.1:{self.sshd.port}")
        needed = all_sizes(self.args) | {PROBE_SIZE}
        if "profile" in self.args.only:
            needed |= {"64M", NAGLE_DELAYED_SIZE}
        for label in sorted(needed, key=SIZES.get):
            path = os.path.join(self.data, f"random-{label}.bin")
            make_random_file(path, SIZES[label])
            self.files[label] = path
            self.digests[label] = sha256_of(path)
        self.say("random files made: " + ", ".join(sorted(needed, key=SIZES.get)))
        if "list" in self.args.only:
            for n in LIST_SIZES:
                make_listing_folder(os.path.join(self.data, f"list-{n}"), n)
            self.say("listing folders made")

    def probe_algorithms(self):
        """One small transfer per client, alone on the server, so the log names its choices."""
        link = self.link(0, self.sshd.port)
        src = self.files[PROBE_SIZE]
        for tool in self.tools:
            offset = self.sshd.log_size()
            if isinstance(tool, toolset.PythonWorker):
                tool.start(link)
                ok = tool.worker is not None
                tool.stop()
            elif not tool.ops:
                ok = tool.connect(link)[0]["ok"]
            else:
                protocol, direction = sorted(tool.ops)[0]
                dst = os.path.join(self.local, f"probe-{tool.slug}.bin")
                if direction == "upload":
                    dst = os.path.join(self.remote, f"probe-{tool.slug}.bin")
                ok = tool.transfer(link, protocol, direction, src, dst, SIZES[PROBE_SIZE])[0]["ok"]
            time.sleep(LOG_SETTLE_S)
            found = negotiated(self.sshd.log_since(offset))
            found["probe_ok"] = ok
            self.algorithms[tool.name] = found
            self.say(
                f"probe {tool.name}: {found.get('c2s_cipher', '?')} / "
                f"{found.get('c2s_mac', '?')} ({found.get('client_software', '?')})"
            )

    def verdict(self, ok, rep, label, dst, size):
        """Why a transfer that reported success did not copy the file ("" when it did). The size
        is checked every time, the content on the first rep of each client."""
        if not ok:
            return ""
        got = os.path.getsize(dst) if os.path.exists(dst) else 0
        if got != size:
            return f"destination has {got} of {size} bytes"
        if rep == 0 and sha256_of(dst) != self.digests[label]:
            return "destination differs from the source"
        return ""

    def transfers(self, link):
        for label in sizes_for(self.args, link.rtt_ms):
            size = SIZES[label]
            src = self.files[label]
            for protocol in self.protocols():
                for direction in ("download", "upload"):
                    users = [
                        t
                        for t in self.tools
                        if (protocol, direction) in t.ops
                        and not self.over_budget(t, link, label, protocol, direction)
                    ]
                    for rep in range(self.args.reps):
                        # Each round runs every client once, in a rotating order, so the pairs
                        # compared share the same moment of the machine's load.
                        turn = rep % len(users)
                        for tool in users[turn:] + users[:turn]:
                            folder = self.local if direction == "download" else self.remote
                            dst = os.path.join(folder, f"{tool.slug}-{protocol}.bin")
                            if os.path.exists(dst):
                                os.remove(dst)
                            results = tool.transfer(link, protocol, direction, src, dst, size)
                            verdict = self.verdict(results[0]["ok"], rep, label, dst, size)
                            for s in results:
                                s.update(
                                    link_ms=link.rtt_ms,
                                    size=label,
                                    size_bytes=size,
                                    protocol=protocol,
                                    direction=direction,
                                    rep=rep,
                                )
                                if s["ok"] and verdict:
                                    s.update(ok=False, error=verdict)
                                self.samples.append(s)
                            if os.path.exists(dst):
                                os.remove(dst)
                    self.say(
                        f"link {link.rtt_ms} ms, {label}, {protocol} {direction}: "
                        + report.quick_line(self.samples, link.rtt_ms, label, protocol, direction)
                    )

    def over_budget(self, tool, link, label, protocol, direction):
        """True (and noted) when a peer's runs at this size would exceed the budget, judged from
        its own median at the next smaller size of at least 16 MiB measured on this link."""
        if tool.slug == "tarnwick" or self.args.peer_budget <= 0:
            return False
        # Only a size big enough that connecting is a small part of its time predicts a larger
        # one; a 1 MiB figure is mostly the connect.
        smaller = [
            s
            for s in sizes_for(self.args, link.rtt_ms)
            if BUDGET_BASE_MIN <= SIZES[s] < SIZES[label]
        ]
        if not smaller:
            return False
        below = max(smaller, key=SIZES.get)
        rates = [
            report.mbps(s)
            for s in self.samples
            if s["tool"] == tool.name
            and s["link_ms"] == link.rtt_ms
            and s["size"] == below
            and s["protocol"] == protocol
            and s["direction"] == direction
            and s["ok"]
        ]
        if not rates:
            return False
        estimate = self.args.reps * SIZES[label] / 1e6 / statistics.median(rates)
        if estimate <= self.args.peer_budget:
            return False
        self.skipped.append(
            {
                "tool": tool.name,
                "link_ms": link.rtt_ms,
                "size": label,
                "size_bytes": SIZES[label],
                "protocol": protocol,
                "direction": direction,
                "estimate_s": round(estimate),
                "from_size": below,
            }
        )
        self.say(
            f"skipping {tool.name} {protocol} {direction} {label} over "
            f"{link.rtt_ms} ms: {self.args.reps} runs estimated at {estimate:.0f} s"
        )
        return True

    def connect_times(self, link):
        users = [t for t in self.tools if t.connects]
        for rep in range(self.args.reps):
            for tool in users:
                for s in tool.connect(link):
                    s.update(link_ms=link.rtt_ms, rep=rep)
                    self.connects.append(s)
        self.say(f"link {link.rtt_ms} ms: connect times measured")

    def listing_times(self, link):
        users = [t for t in self.tools if t.lists]
        for n in LIST_SIZES:
            folder = os.path.join(self.data, f"list-{n}")
            for rep in range(self.args.reps):
                for tool in users:
                    for s in tool.list(link, folder):
                        s.update(link_ms=link.rtt_ms, entries=n, rep=rep)
                        self.listings.append(s)
            self.say(f"listing of {n} entries measured")

    def measure_links(self):
        if not ({"connect", "list"} & set(self.args.only) or self.protocols()):
            return
        for rtt in self.args.links:
            if rtt > 0:
                self.measured_rtt[rtt] = relay_round_trip_ms(rtt)
                self.say(f"relay for {rtt} ms: measured round trip {self.measured_rtt[rtt]:.2f} ms")
            relay = Relay(self.sshd.port, rtt) if rtt > 0 else None
            link = self.link(rtt, relay.port if relay else self.sshd.port)
            self.note_load(f"before link {rtt} ms")
            try:
                for tool in self.tools:
                    tool.start(link)
                if "connect" in self.args.only:
                    self.connect_times(link)
                if self.protocols():
                    self.transfers(link)
                if "list" in self.args.only and rtt == 0:
                    self.listing_times(link)
            finally:
                for tool in self.tools:
                    tool.stop()
                if relay:
                    relay.stop()

    def profile_loops(self):
        direct = self.link(0, self.sshd.port)
        relay = Relay(self.sshd.port, NAGLE_RTT_MS)
        try:
            nagle = (
                [direct, self.link(NAGLE_RTT_MS, relay.port)],
                self.args.nodelay_shim,
                {0: self.files["64M"], NAGLE_RTT_MS: self.files[NAGLE_DELAYED_SIZE]},
            )
            self.profile = profile_transfers(
                direct,
                self.sshd.pid,
                self.files["64M"],
                self.local,
                self.remote,
                self.scratch,
                self.say,
                nagle if self.args.nodelay_shim else None,
            )
        finally:
            relay.stop()

    def execute(self):
        self.note_load("start")
        self.prepare()
        self.probe_algorithms()
        self.measure_links()
        if "profile" in self.args.only:
            self.say("profiling the SFTP loops")
            self.profile_loops()
        self.note_load("end")

    def environment(self):
        def version(argv):
            try:
                out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
                return (out.stdout + out.stderr).strip().splitlines()[0]
            except (OSError, IndexError, subprocess.TimeoutExpired):
                return "?"

        cpu = "?"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        return {
            "date": datetime.datetime.now().isoformat(timespec="seconds"),
            "kernel": platform.release(),
            "cpu": cpu,
            "cores": os.cpu_count(),
            "server": self.args.server,
            "openssh": version(["ssh", "-V"]),
            "curl": version(["curl", "-V"]),
            "python": sys.version.split()[0],
            "quick": self.args.quick,
            "reps": self.args.reps,
            "links": self.args.links,
            "sizes": {str(rtt): sizes_for(self.args, rtt) for rtt in self.args.links},
            "peer_budget_s": self.args.peer_budget,
            "measured_rtt_ms": {str(k): round(v, 2) for k, v in self.measured_rtt.items()},
            "groups": self.args.only,
            "duration_s": round(time.time() - self.started),
            "load": self.loads,
        }


def main():
    args = parse_args()
    args.driver = os.path.abspath(args.driver)
    if args.nodelay_shim:
        args.nodelay_shim = os.path.abspath(args.nodelay_shim)
    if args.other_driver:
        args.other_driver = os.path.abspath(args.other_driver)
    prefix = os.environ.get("BENCH_WORK_PREFIX", "tarnwick-bench-")
    work = tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("BENCH_TMP", "/tmp"))
    # A terminated run still cleans up: SIGTERM becomes an exit through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    run = Run(args, work)
    try:
        run.execute()
    finally:
        for tool in run.tools:
            tool.stop()
        if run.sshd is not None:
            run.sshd.close()
        shutil.rmtree(work, ignore_errors=True)
    os.makedirs(args.out, exist_ok=True)
    summary = report.write_all(
        args.out,
        run.environment(),
        run.algorithms,
        run.samples,
        run.connects,
        run.listings,
        run.skipped,
        run.profile,
        run.tools,
    )
    print(summary)
    print(f"results in {args.out}")
    failed = [s for s in run.samples + run.connects + run.listings if not s["ok"]]
    if failed:
        print(
            f"{len(failed)} measurements failed; see the error column of results.json",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
