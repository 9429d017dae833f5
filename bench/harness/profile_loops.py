"""Where our SFTP download and upload loops spend their time, on loopback with a 64 MiB file.

Three views of the same transfer:
  1. a native run: the driver's wall, user and sys time, and the server's CPU time read from
     /proc while it runs, so the share spent waiting (for the server, the socket) shows;
  2. an instruction profile of the transfer call alone: perf if this machine's PMU counts
     instructions (`perf stat -e instructions true`), else valgrind --tool=callgrind with
     collection toggled on inside sftp_client_download / sftp_client_upload;
  3. perf's software clock (cpu-clock) sampling of the driver, when perf can record here: real
     on-CPU time, kernel included (socket calls, loopback TCP, page cache).
Then an experiment on the waiting: the same transfers with TCP_NODELAY forced on by a preloaded
shim (the library leaves Nagle's algorithm on), on loopback and over a 10 ms link.
"""
import statistics
import json
import os
import re
import shutil
import subprocess
import threading
import time

CATEGORIES = [
    ("cipher", r"chacha|aes|_ctr|gcm|EVP_(Cipher|Encrypt|Decrypt)|crypt_"),
    ("MAC", r"poly1305|hmac|HMAC|sha\d|sha_|md5|umac"),
    ("copies (user space)", r"^(__)?mem(cpy|move|set)|memmove|memcpy"),
    (
        "copies (kernel)",
        r"rep_movs|copy_(to|from)_(user|iter)|_copy_to_iter|_copy_from_iter|"
        r"copy_page|copyout|copyin",
    ),
    ("random padding (OpenSSL RAND)", r"drbg|RAND_|rand_|OSSL_PARAM|ossl_"),
    ("malloc/free", r"malloc|free|_int_|tcache|realloc|calloc"),
    ("local file (stdio)", r"fwrite|fread|_IO_|fflush"),
    ("libssh2 framing, SFTP and channel code", r"libssh2|sftp|fullpacket|channel|transport"),
]
KERNEL_OTHER = "kernel: syscalls, loopback TCP, page cache, scheduling"
OTHER = "other"
TOP = 8
POLL_S = 0.05


def categorize(symbol, kernel=False):
    for name, rx in CATEGORIES:
        if re.search(rx, symbol):
            if kernel and not name.startswith("copies"):
                break
            return name
    return KERNEL_OTHER if kernel else OTHER


def descendants_cpu(root):
    """User+sys seconds of every process below root (sshd's per-connection processes)."""
    parents, cpu = {}, {}
    tick = os.sysconf("SC_CLK_TCK")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        parents[int(entry)] = int(rest[1])
        cpu[int(entry)] = (int(rest[11]) + int(rest[12])) / tick
    out, todo = {}, [root]
    while todo:
        p = todo.pop()
        for child, parent in parents.items():
            if parent == p and child not in out:
                out[child] = cpu[child]
                todo.append(child)
    return out


def native_run(link, sshd_pid, op, src, dst, env=None):
    """One transfer without a profiler, with the server's CPU sampled while it runs."""
    seen = {}
    done = threading.Event()

    def watch():
        while not done.is_set():
            seen.update(descendants_cpu(sshd_pid))
            done.wait(POLL_S)

    before = set(descendants_cpu(sshd_pid))
    watcher = threading.Thread(target=watch)
    watcher.start()
    out = subprocess.run(
        [link.driver, link.config_json(), "run", op, src, dst],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
    )
    done.set()
    watcher.join()
    line = next((json.loads(x) for x in out.stdout.splitlines() if '"rep":0' in x), {})
    server = sum(v for p, v in seen.items() if p not in before)
    return {
        "wall_s": line.get("wall_s"),
        "user_s": line.get("user_s"),
        "sys_s": line.get("sys_s"),
        "server_cpu_s": server,
        "ok": line.get("ok", False),
    }


NAGLE_REPS = 3


def nagle_experiment(links, shim, sources, sshd_pid, local_dir, remote_dir):
    """Median MB/s of our SFTP transfers with the library as it is and with TCP_NODELAY on."""
    rows = []
    for link in links:
        src = sources[link.rtt_ms]
        size = os.path.getsize(src)
        for direction in ("download", "upload"):
            op = f"sftp_{direction}"
            dst = os.path.join(local_dir if direction == "download" else remote_dir, "nagle.bin")
            rates = {}
            for variant, env in (
                ("as built", None),
                ("TCP_NODELAY", dict(os.environ, LD_PRELOAD=shim)),
            ):
                got = []
                for _ in range(NAGLE_REPS):
                    r = native_run(link, sshd_pid, op, src, dst, env)
                    if r["ok"] and r["wall_s"]:
                        got.append(size / 1e6 / r["wall_s"])
                rates[variant] = statistics.median(got) if got else None
            if os.path.exists(dst):
                os.remove(dst)
            rows.append(
                {
                    "link_ms": link.rtt_ms,
                    "size_bytes": size,
                    "direction": direction,
                    "as_built_mbps": rates["as built"],
                    "nodelay_mbps": rates["TCP_NODELAY"],
                }
            )
    return rows


def connect_experiment(link, shim, reps=7):
    """Median ms of sftp_client_connect as built and with TCP_NODELAY on."""
    out = {}
    for variant, env in (("as built", None), ("TCP_NODELAY", dict(os.environ, LD_PRELOAD=shim))):
        run = subprocess.run(
            [link.driver, link.config_json(), "run", "--reps", str(reps), "connect"],
            capture_output=True,
            text=True,
            timeout=300,
            env=env,
        )
        times = [
            json.loads(x)["wall_s"] * 1000
            for x in run.stdout.splitlines()
            if '"op":"connect"' in x and '"ok":true' in x
        ]
        out[variant] = statistics.median(times) if times else None
    return out


def nagle_table(rows):
    lines = [
        "| Link | Size | SFTP | MB/s as built | MB/s with TCP_NODELAY | ratio |",
        "|---|---|---|---:|---:|---:|",
    ]
    for r in rows:
        a, n = r["as_built_mbps"], r["nodelay_mbps"]
        link = "loopback" if r["link_ms"] == 0 else f"{r['link_ms']} ms RTT"
        lines.append(
            f"| {link} | {r['size_bytes'] >> 20} MiB | {r['direction']} | "
            f"{a:.1f} | {n:.1f} | {n / a:.2f} |"
            if a and n
            else f"| {link} | {r['size_bytes'] >> 20} MiB | {r['direction']} | – | – | – |"
        )
    return "\n".join(lines)


def perf_counts_instructions():
    if not shutil.which("perf"):
        return False
    out = subprocess.run(
        ["perf", "stat", "-e", "instructions", "true"], capture_output=True, text=True
    )
    return out.returncode == 0 and "<not supported>" not in out.stderr


def perf_can_record(scratch):
    if not shutil.which("perf"):
        return False
    data = os.path.join(scratch, "perf-check.data")
    out = subprocess.run(
        ["perf", "record", "-q", "-e", "cpu-clock", "-o", data, "true"],
        capture_output=True,
        text=True,
    )
    return out.returncode == 0


def shares(costs):
    """{category: percent} and the top functions, from {(symbol, kernel): cost}."""
    total = sum(costs.values()) or 1
    by_cat = {}
    for (symbol, kernel), cost in costs.items():
        cat = categorize(symbol, kernel)
        by_cat[cat] = by_cat.get(cat, 0) + cost
    top = sorted(costs.items(), key=lambda kv: -kv[1])[:TOP]
    return (
        {c: 100.0 * v / total for c, v in by_cat.items()},
        [(s + (" [kernel]" if k else ""), 100.0 * v / total) for (s, k), v in top],
    )


_CG_LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(?:\S*?:)?(\S+)(?:\s+\[(.*)\])?\s*$")


def callgrind(link, op, function, src, dst, scratch):
    out_file = os.path.join(scratch, f"callgrind-{op}.out")
    subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            f"--toggle-collect={function}",
            f"--callgrind-out-file={out_file}",
            link.driver,
            link.config_json(),
            "run",
            op,
            src,
            dst,
        ],
        capture_output=True,
        text=True,
        timeout=3600,
        check=True,
    )
    text = subprocess.run(
        ["callgrind_annotate", "--threshold=100", out_file],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    costs, total = {}, 0
    in_functions = False
    for line in text.splitlines():
        if "file:function" in line:
            in_functions = True
            continue
        m = _CG_LINE.match(line)
        if not m:
            continue
        cost = int(m.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in line:
            total = cost
            continue
        if in_functions:
            costs[(m.group(2), False)] = costs.get((m.group(2), False), 0) + cost
    cats, top = shares(costs)
    return {"instructions": total, "categories": cats, "top": top}


def perf_instructions(link, op, src, dst, scratch):
    data = os.path.join(scratch, f"perf-ins-{op}.data")
    subprocess.run(
        [
            "perf",
            "record",
            "-q",
            "-e",
            "instructions",
            "-o",
            data,
            link.driver,
            link.config_json(),
            "run",
            op,
            src,
            dst,
        ],
        capture_output=True,
        check=True,
        timeout=600,
    )
    return perf_samples(data)


def perf_clock(link, op, src, dst, scratch, reps):
    data = os.path.join(scratch, f"perf-clock-{op}.data")
    subprocess.run(
        [
            "perf",
            "record",
            "-q",
            "-e",
            "cpu-clock",
            "-F",
            "4000",
            "-o",
            data,
            link.driver,
            link.config_json(),
            "run",
            "--reps",
            str(reps),
            op,
            src,
            dst,
        ],
        capture_output=True,
        check=True,
        timeout=600,
    )
    return perf_samples(data)


def perf_samples(data):
    text = subprocess.run(
        [
            "perf",
            "report",
            "-i",
            data,
            "--stdio",
            "--no-children",
            "--sort",
            "dso,sym",
            "--percent-limit",
            "0",
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    costs = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d.]+)%\s+(\S+)\s+\[([.k])\]\s+(\S+)", line)
        if m:
            key = (m.group(4), m.group(3) == "k")
            costs[key] = costs.get(key, 0) + float(m.group(1))
    cats, top = shares(costs)
    return {"categories": cats, "top": top}


def category_table(columns):
    """columns: [(title, {category: percent})] -> one Markdown table, categories as rows."""
    names = [c for c, _ in CATEGORIES] + [KERNEL_OTHER, OTHER]
    present = [n for n in names if any(n in cats for _, cats in columns)]
    lines = [
        "| Where the time goes | " + " | ".join(t for t, _ in columns) + " |",
        "|---|" + "---:|" * len(columns),
    ]
    for n in present:
        lines.append(
            f"| {n} | "
            + " | ".join(f"{cats[n]:.1f} %" if n in cats else "–" for _, cats in columns)
            + " |"
        )
    return "\n".join(lines)


def profile_transfers(link, sshd_pid, src, local_dir, remote_dir, scratch, say, nagle=None):
    """nagle: (links, shim path, {rtt: source file}) for the TCP_NODELAY experiment, or None."""
    size = os.path.getsize(src)
    use_perf_ins = perf_counts_instructions()
    can_record = perf_can_record(scratch)
    has_valgrind = shutil.which("valgrind") is not None
    method = (
        "perf (instructions)"
        if use_perf_ins
        else "valgrind --tool=callgrind"
        if has_valgrind
        else "none"
    )
    result = {
        "size_bytes": size,
        "instruction_profiler": method,
        "perf_instructions_supported": use_perf_ins,
        "perf_cpu_clock": can_record,
        "directions": {},
    }
    md = []
    for direction, function in (
        ("download", "sftp_client_download"),
        ("upload", "sftp_client_upload"),
    ):
        op = f"sftp_{direction}"
        dst = os.path.join(local_dir if direction == "download" else remote_dir, "profile.bin")
        native = native_run(link, sshd_pid, op, src, dst)
        entry = {"native": native}
        columns = []
        if use_perf_ins:
            entry["instructions"] = perf_instructions(link, op, src, dst, scratch)
            columns.append(
                ("perf instructions (whole driver run)", entry["instructions"]["categories"])
            )
        elif has_valgrind:
            say(f"callgrind on {op} (about a minute)")
            entry["instructions"] = callgrind(link, op, function, src, dst, scratch)
            columns.append(
                (f"callgrind instructions in {function}", entry["instructions"]["categories"])
            )
        if can_record:
            entry["cpu_clock"] = perf_clock(link, op, src, dst, scratch, reps=3)
            columns.append(
                (
                    "perf cpu-clock samples (on-CPU time, kernel included)",
                    entry["cpu_clock"]["categories"],
                )
            )
        if os.path.exists(dst):
            os.remove(dst)
        result["directions"][direction] = entry

        wall = native["wall_s"] or 0
        cpu = (native["user_s"] or 0) + (native["sys_s"] or 0)
        md.append(f"### SFTP {direction} ({size >> 20} MiB)")
        md.append("")
        if wall > 0:
            md.append(
                f"Native run: {wall:.2f} s wall ({size / 1e6 / wall:.1f} MB/s); the driver was on "
                f"a CPU for {cpu:.2f} s ({100 * cpu / wall:.0f} %: user {native['user_s']:.2f} s, "
                f"sys {native['sys_s']:.2f} s) and off it, waiting, for "
                f"{100 * (1 - cpu / wall):.0f} %; the server's sshd used "
                f"{native['server_cpu_s']:.2f} s of CPU ({100 * native['server_cpu_s'] / wall:.0f} "
                f"% of the wall time)."
            )
            md.append("")
        if columns:
            md.append(category_table(columns))
            md.append("")
        if "instructions" in entry:
            ins = entry["instructions"]
            if ins.get("instructions"):
                md.append(
                    f"Instructions in the call: {ins['instructions']:,} "
                    f"({ins['instructions'] / size:.1f} per byte)."
                )
            md.append(
                "Top functions by instructions: "
                + "; ".join(f"{name} {pct:.1f} %" for name, pct in ins["top"])
                + "."
            )
        if "cpu_clock" in entry:
            md.append(
                "Top functions by on-CPU samples: "
                + "; ".join(f"{name} {pct:.1f} %" for name, pct in entry["cpu_clock"]["top"])
                + "."
            )
        md.append("")
    if nagle:
        links, shim, sources = nagle
        say("TCP_NODELAY experiment")
        result["nagle"] = nagle_experiment(links, shim, sources, sshd_pid, local_dir, remote_dir)
        result["nagle_connect_ms"] = connect_experiment(links[0], shim)
        c = result["nagle_connect_ms"]
        md += [
            "### Waiting: Nagle's algorithm",
            "",
            f"Median of {NAGLE_REPS} runs each; TCP_NODELAY is forced on by preloading "
            "bench/shim/tcp_nodelay_preload.c into the driver (an experiment, the library is "
            "unchanged).",
            "",
            nagle_table(result["nagle"]),
            "",
        ]
        if c.get("as built") and c.get("TCP_NODELAY"):
            md += [
                f"sftp_client_connect on loopback (median of 7): {c['as built']:.0f} ms as "
                f"built, {c['TCP_NODELAY']:.0f} ms with TCP_NODELAY.",
                "",
            ]
    result["markdown"] = (
        f"Instruction profiler: {method} (perf counts instructions here: "
        f"{'yes' if use_perf_ins else 'no'}).\n\n" + "\n".join(md)
    )
    return result
