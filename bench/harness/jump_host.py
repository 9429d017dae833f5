"""A transfer through a jump host against the same transfer direct, on loopback.

Two throwaway sshds (the bench's options): the target, and a jump host that the library logs in
to and asks for a direct-tcpip channel to the target. Each round runs every operation once
direct and once through the jump host, in an order that alternates from round to round, so both
figures of a pair share the machine's load. The figure is the transfer call alone (the driver's
own timer), in MB/s; the ratio is through / direct in the same round.

    python3 bench/harness/jump_host.py --driver build-bench/bench/tarnwick-bench-driver \
        [--size-mib 64] [--rounds 5] [--out bench/results/jump-host.md]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sshd import start_sshd  # noqa: E402

OPERATIONS = ["sftp_download", "sftp_upload", "scp_download", "scp_upload"]
TIMEOUT_S = 600


def config(target, jump=None):
    c = {
        "host": "127.0.0.1",
        "port": target.port,
        "user": target.user,
        "private_key": target.key_path,
        "timeout_ms": 600000,
    }
    if jump is not None:
        c.update(
            {"jump_host": "127.0.0.1", "jump_port": jump.port, "jump_private_key": jump.key_path}
        )
    return json.dumps(c)


def transfer_seconds(driver, cfg, op, paths):
    out = subprocess.run(
        [driver, cfg, "run", op, *paths], capture_output=True, text=True, timeout=TIMEOUT_S
    )
    for line in out.stdout.splitlines():
        r = json.loads(line)
        if r.get("op") == op:
            if not r["ok"]:
                raise RuntimeError(f"{op}: {r['error']}")
            return r["wall_s"]
    raise RuntimeError(f"{op}: no result ({out.stderr.strip()[-300:]})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--size-mib", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--out", default="")
    a = ap.parse_args()
    size = a.size_mib * 1024 * 1024
    with tempfile.TemporaryDirectory(prefix="tarnwick-bench-jump-") as scratch:
        target = start_sshd(os.path.join(scratch, "target"))
        jump = start_sshd(os.path.join(scratch, "jump"))
        try:
            source = os.path.join(scratch, "source.bin")
            with open(source, "wb") as f:
                f.write(os.urandom(size))
            ways = {"direct": config(target), "through jump": config(target, jump)}
            samples = {(op, way): [] for op in OPERATIONS for way in ways}
            ratios = {op: [] for op in OPERATIONS}
            for round_no in range(a.rounds):
                order = list(ways) if round_no % 2 == 0 else list(reversed(ways))
                for op in OPERATIONS:
                    seconds = {}
                    for way in order:
                        dest = os.path.join(scratch, "dest.bin")
                        if os.path.exists(dest):
                            os.remove(dest)
                        seconds[way] = transfer_seconds(a.driver, ways[way], op, [source, dest])
                        if os.path.getsize(dest) != size:
                            raise RuntimeError(f"{op} {way}: wrong size")
                        samples[(op, way)].append(size / seconds[way] / 1e6)
                    ratios[op].append(seconds["direct"] / seconds["through jump"])
            load = os.getloadavg()[0]
        finally:
            jump.close()
            target.close()

    lines = [
        f"Loopback, {a.size_mib} MiB, {a.rounds} interleaved rounds, transfer call only, "
        f"1-minute load {load:.1f} at the end (shared machine). MB/s median (min-max); "
        "ratio through / direct, round by round.",
        "",
        "| operation | direct | through jump | ratio |",
        "|---|---:|---:|---:|",
    ]
    for op in OPERATIONS:
        d = samples[(op, "direct")]
        j = samples[(op, "through jump")]
        lines.append(
            f"| {op} | {statistics.median(d):.1f} ({min(d):.1f}-{max(d):.1f}) "
            f"| {statistics.median(j):.1f} ({min(j):.1f}-{max(j):.1f}) "
            f"| {statistics.median(ratios[op]):.2f} ({min(ratios[op]):.2f}-{max(ratios[op]):.2f}) |"
        )
    text = "\n".join(lines) + "\n"
    print(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write("# Through a jump host\n\n" + text)


if __name__ == "__main__":
    main()
