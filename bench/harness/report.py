"""Statistics and outputs of a run: results.json (every sample), results.md (the tables) and
throughput.png (gnuplot). MB is 10^6 bytes; a GiB is 2^30 bytes."""
import json
import os
import shutil
import statistics
import subprocess
import tempfile

OURS = "tarnwick"
GIB = 1 << 30
CLIENT_ORDER = [
    "tarnwick",
    "asyncssh",
    "paramiko",
    "openssh sftp",
    "openssh scp",
    "openssh scp -O",
    "curl",
]
BASIS_ORDER = ["transfer only", "with connect"]


def mbps(s):
    return s["size_bytes"] / 1e6 / s["seconds"] if s["seconds"] > 0 else 0.0


def spread(values):
    """(median, min, max) or None for no values."""
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def transfer_key(s):
    return (s["link_ms"], s["size_bytes"], s["protocol"], s["direction"], s["tool"], s["basis"])


def group(samples, key):
    out = {}
    for s in samples:
        out.setdefault(key(s), []).append(s)
    return out


def client_rank(tool, basis):
    t = (
        CLIENT_ORDER.index(tool)
        if tool in CLIENT_ORDER
        else (0.5 if tool.startswith(OURS) else len(CLIENT_ORDER))
    )
    b = BASIS_ORDER.index(basis) if basis in BASIS_ORDER else len(BASIS_ORDER)
    return (b, t)


def summarize_transfers(samples):
    """One row per (link, size, protocol, direction, client, basis), with the ratio to ours
    computed pair by pair: each rep's peer figure over our figure of the same round and basis."""
    groups = group(samples, transfer_key)
    rows = []
    for key, items in groups.items():
        link, size, protocol, direction, tool, basis = key
        good = [s for s in items if s["ok"]]
        row = {
            "link_ms": link,
            "size_bytes": size,
            "size": items[0]["size"],
            "protocol": protocol,
            "direction": direction,
            "tool": tool,
            "basis": basis,
            "runs": len(items),
            "failed": len(items) - len(good),
            "errors": sorted({s["error"] for s in items if not s["ok"]})[:3],
        }
        row["mbps"] = spread([mbps(s) for s in good])
        cpu = [s["cpu_s"] * GIB / size for s in good if s.get("cpu_s")]
        row["cpu_s_per_gib"] = statistics.median(cpu) if cpu else None
        rss = [s.get("maxrss_kb", 0) for s in good]
        row["peak_rss_mib"] = max(rss) / 1024 if rss and max(rss) > 0 else None
        connects = [s["connect_s"] for s in good if s.get("connect_s") is not None]
        row["connect_s"] = statistics.median(connects) if connects else None
        if tool != OURS:
            ours = {s["rep"]: s for s in groups.get(key[:4] + (OURS, basis), []) if s["ok"]}
            ratios = [
                mbps(s) / mbps(ours[s["rep"]])
                for s in good
                if s["rep"] in ours and mbps(ours[s["rep"]]) > 0
            ]
            row["ratio_to_ours"] = spread(ratios)
        rows.append(row)
    return sort_rows(rows)


def short_algorithm(name):
    return (name or "?").replace("@openssh.com", "")


def algorithms_text(found):
    if not found or "c2s_cipher" not in found:
        return "?"

    def one(cipher, mac):
        mac = short_algorithm(mac)
        return short_algorithm(cipher) + ("" if mac == "<implicit>" else f" + {mac}")

    compression = "" if found.get("compression", "none") == "none" else f", {found['compression']}"
    c2s = one(found["c2s_cipher"], found["c2s_mac"])
    s2c = one(found.get("s2c_cipher"), found.get("s2c_mac"))
    return (c2s if c2s == s2c else f"{c2s} / {s2c}") + compression


def fmt(v, digits=1):
    if v is None:
        return "–"
    return f"{v:.{digits}f}"


def size_text(n):
    return f"{n >> 30} GiB" if n >= 1 << 30 else f"{n >> 20} MiB"


def link_text(ms):
    return "loopback" if ms == 0 else f"{ms} ms RTT"


def skipped_rows(skipped):
    """Placeholder rows for the peers' figures left out by the time budget."""
    return [
        {
            "link_ms": k["link_ms"],
            "size_bytes": k["size_bytes"],
            "size": k["size"],
            "protocol": k["protocol"],
            "direction": k["direction"],
            "tool": k["tool"],
            "basis": "",
            "skipped": f"skipped: runs estimated at {k['estimate_s']} s from its "
            f"{k['from_size']} median",
        }
        for k in skipped
    ]


def transfer_table(rows, algorithms):
    lines = [
        "| Link | Size | Transfer | Client | Times | MB/s median | min | max | "
        "× ours (median, min–max) | CPU s/GiB | peak RSS MiB | cipher + MAC |",
        "|---|---|---|---|---|---:|---:|---:|---|---:|---:|---|",
    ]
    for r in rows:
        if r.get("skipped"):
            lines.append(
                f"| {link_text(r['link_ms'])} | {size_text(r['size_bytes'])} | "
                f"{r['protocol']} {r['direction']} | {r['tool']} | {r['skipped']} |" + " |" * 7
            )
            continue
        m = r["mbps"]
        ratio = (
            "(ours)"
            if r["tool"] == OURS
            else (
                f"{r['ratio_to_ours'][0]:.2f} ({r['ratio_to_ours'][1]:.2f}–{r['ratio_to_ours'][2]:.2f})"
                if r.get("ratio_to_ours")
                else "–"
            )
        )
        failed = f" ({r['failed']} of {r['runs']} failed)" if r["failed"] else ""
        lines.append(
            f"| {link_text(r['link_ms'])} | {size_text(r['size_bytes'])} | {r['protocol']} "
            f"{r['direction']} | {r['tool']}{failed} | {r['basis']} | "
            f"{fmt(m[0]) if m else '–'} | {fmt(m[1]) if m else '–'} | {fmt(m[2]) if m else '–'} | "
            f"{ratio} | {fmt(r['cpu_s_per_gib'], 2)} | {fmt(r['peak_rss_mib'])} | "
            f"{algorithms_text(algorithms.get(r['tool']))} |"
        )
    return "\n".join(lines)


def quick_line(samples, link, label, protocol, direction):
    """A one-line progress summary of the medians just measured."""
    mine = [
        s
        for s in samples
        if s["link_ms"] == link
        and s["size"] == label
        and s["protocol"] == protocol
        and s["direction"] == direction
    ]
    parts = []
    for (tool, basis), items in sorted(
        group(mine, lambda s: (s["tool"], s["basis"])).items(), key=lambda kv: client_rank(*kv[0])
    ):
        good = [mbps(s) for s in items if s["ok"]]
        tag = "" if basis == "with connect" else "*"
        parts.append(f"{tool}{tag} {statistics.median(good):.1f}" if good else f"{tool}{tag} FAIL")
    return ", ".join(parts) + " MB/s (* transfer only)"


def summarize_simple(samples, key_fields, value):
    rows = []
    for key, items in group(samples, lambda s: tuple(s[k] for k in key_fields)).items():
        good = [s for s in items if s["ok"]]
        row = dict(zip(key_fields, key))
        row.update(
            runs=len(items),
            failed=len(items) - len(good),
            errors=sorted({s["error"] for s in items if not s["ok"]})[:3],
            seconds=spread([value(s) for s in good]),
        )
        for extra in ("files_returned", "entries_total", "json_bytes"):
            vals = [s[extra] for s in good if s.get(extra) is not None]
            if vals:
                row[extra] = statistics.median(vals)
        rows.append(row)
    return rows


def connect_table(rows):
    lines = [
        "| Link | Client | What is timed | ms median | min | max |",
        "|---|---|---|---:|---:|---:|",
    ]
    rows = sorted(rows, key=lambda r: (r["link_ms"], client_rank(r["tool"], "x"), r["basis"]))
    for r in rows:
        s = r["seconds"]
        failed = f" ({r['failed']} of {r['runs']} failed)" if r["failed"] else ""
        lines.append(
            f"| {link_text(r['link_ms'])} | {r['tool']}{failed} | {r['basis']} | "
            + (" | ".join(f"{v * 1000:.0f}" for v in s) if s else "– | – | –")
            + " |"
        )
    return "\n".join(lines)


def listing_table(rows):
    lines = [
        "| Entries | Client | Times | s median | min | max | files returned | " "JSON bytes |",
        "|---:|---|---|---:|---:|---:|---:|---:|",
    ]
    rows = sorted(rows, key=lambda r: (r["entries"], client_rank(r["tool"], r["basis"])))
    for r in rows:
        s = r["seconds"]
        failed = f" ({r['failed']} of {r['runs']} failed)" if r["failed"] else ""
        times = " | ".join(f"{v:.3f}" for v in s) if s else "– | – | –"
        returned = r.get("files_returned")
        returned = f"{int(returned):,} of {r['entries']:,}" if returned is not None else "–"
        json_bytes = f"{int(r['json_bytes']):,}" if r.get("json_bytes") else "–"
        lines.append(
            f"| {r['entries']:,} | {r['tool']}{failed} | {r['basis']} | {times} | "
            f"{returned} | {json_bytes} |"
        )
    return "\n".join(lines)


def ours_resources(samples):
    """Our driver on the direct link at the largest size measured there: memory, CPU, waiting."""
    mine = [s for s in samples if s["tool"] == OURS and s["link_ms"] == 0 and s["ok"]]
    if not mine:
        return []
    largest = max(s["size_bytes"] for s in mine)
    rows = []
    for (protocol, direction), items in sorted(
        group(
            [s for s in mine if s["size_bytes"] == largest],
            lambda s: (s["protocol"], s["direction"]),
        ).items()
    ):
        inner = [s for s in items if s["basis"] == "transfer only"]
        outer = [s for s in items if s["basis"] == "with connect"]
        if not inner:
            continue
        wall = statistics.median(s["seconds"] for s in inner)
        user = statistics.median(s.get("user_s", 0) for s in inner)
        sys_ = statistics.median(s.get("sys_s", 0) for s in inner)
        rows.append(
            {
                "protocol": protocol,
                "direction": direction,
                "size_bytes": largest,
                "peak_rss_mib": max(s["maxrss_kb"] for s in outer) / 1024 if outer else None,
                "wall_s_per_gib": wall * GIB / largest,
                "user_s_per_gib": user * GIB / largest,
                "sys_s_per_gib": sys_ * GIB / largest,
                "cpu_s_per_gib": (user + sys_) * GIB / largest,
                "busy_share": (user + sys_) / wall if wall > 0 else None,
            }
        )
    return rows


def resources_table(rows):
    lines = [
        "| Transfer | Size | peak RSS MiB (whole driver process) | wall s/GiB | "
        "user s/GiB | sys s/GiB | CPU s/GiB | driver busy | driver waiting |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        busy = r["busy_share"]
        lines.append(
            f"| {r['protocol']} {r['direction']} | {size_text(r['size_bytes'])} | "
            f"{fmt(r['peak_rss_mib'])} | {fmt(r['wall_s_per_gib'], 2)} | "
            f"{fmt(r['user_s_per_gib'], 2)} | {fmt(r['sys_s_per_gib'], 2)} | "
            f"{fmt(r['cpu_s_per_gib'], 2)} | {fmt(busy * 100, 0)} % | "
            f"{fmt((1 - busy) * 100, 0)} % |"
        )
    return "\n".join(lines)


def algorithms_table(algorithms, tools):
    notes = {t.name: t.note for t in tools}
    lines = [
        "| Client | client software (sshd log) | kex | host key | client→server | "
        "server→client | compression | note |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for name, a in sorted(algorithms.items(), key=lambda kv: client_rank(kv[0], "x")):

        def pair(c, m):
            return f"{short_algorithm(a.get(c))} / {short_algorithm(a.get(m))}"

        lines.append(
            f"| {name} | {a.get('client_software', '?')} | {a.get('kex', '?')} | "
            f"{a.get('host_key', '?')} | {pair('c2s_cipher', 'c2s_mac')} | "
            f"{pair('s2c_cipher', 's2c_mac')} | {a.get('compression', '?')} | "
            f"{notes.get(name, '')} |"
        )
    return "\n".join(lines)


def chart_sizes(rows, skipped):
    """Per link, the largest size at which every client was measured (none skipped)."""
    out = {}
    for link in sorted({r["link_ms"] for r in rows}):
        left_out = {k["size_bytes"] for k in skipped if k["link_ms"] == link}
        sizes = [r["size_bytes"] for r in rows if r["link_ms"] == link]
        complete = [s for s in set(sizes) if s not in left_out]
        out[link] = max(complete) if complete else max(sizes)
    return out


def render_histograms(folder, png, size, title, y_settings, xtic_angle, plots):
    """Four clustered bar charts, two by two, into png with gnuplot; each of plots is a
    "set title ...\nplot ..." text over data files the caller wrote. The script goes to folder."""
    script = os.path.join(folder, "chart.gp")
    with open(script, "w") as f:
        f.write(
            f"""set terminal pngcairo size {size} font 'sans,10'
set output '{png}'
set multiplot layout 2,2 title "{title}"
set style data histogram
set style histogram cluster gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
{y_settings}
set grid ytics
set ylabel 'MB/s'
set xtics rotate by {xtic_angle} scale 0
set key below horizontal
"""
        )
        f.writelines(plots)
        f.write("unset multiplot\n")
    result = subprocess.run(["gnuplot", script], capture_output=True, text=True)
    if result.returncode != 0:
        print("gnuplot failed:", result.stderr)
        return False
    return True


def chart(out_dir, rows, skipped):
    """throughput.png: per transfer kind, one cluster per client, one bar per link (log scale)."""
    if not shutil.which("gnuplot") or not rows:
        return None
    sizes = chart_sizes(rows, skipped)
    links = sorted(sizes)
    kinds = [
        (p, d)
        for p in ("sftp", "scp")
        for d in ("download", "upload")
        if any(r["protocol"] == p and r["direction"] == d for r in rows)
    ]
    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for i, (protocol, direction) in enumerate(kinds):
            clients = sorted(
                {
                    (r["tool"], r["basis"])
                    for r in rows
                    if r["protocol"] == protocol and r["direction"] == direction
                },
                key=lambda c: client_rank(*c),
            )
            data = os.path.join(tmp, f"kind{i}.dat")
            with open(data, "w") as f:
                for tool, basis in clients:
                    values = []
                    for l in links:
                        hit = [
                            r
                            for r in rows
                            if r["tool"] == tool
                            and r["basis"] == basis
                            and r["link_ms"] == l
                            and r["size_bytes"] == sizes[l]
                            and r["protocol"] == protocol
                            and r["direction"] == direction
                        ]
                        values.append(
                            f"{hit[0]['mbps'][0]:.3f}" if hit and hit[0]["mbps"] else "NaN"
                        )
                    label = tool + ("*" if basis == "transfer only" else "")
                    f.write(f'"{label}" ' + " ".join(values) + "\n")
            cols = []
            for j, l in enumerate(links):
                source = f"'{data}'" if j == 0 else "''"
                xtic = ":xtic(1)" if j == 0 else ""
                cols.append(
                    f"{source} using {j + 2}{xtic} "
                    f"title '{link_text(l)}, {size_text(sizes[l])}'"
                )
            plots.append(f"set title '{protocol} {direction}'\nplot {', '.join(cols)}\n")
        png = os.path.join(out_dir, "throughput.png")
        title = (
            "Throughput per client and link, MB/s (log scale). * = transfer only, inside an "
            "open session; the others include starting and connecting"
        )
        if not render_histograms(
            tmp, png, "1600,1000", title, "set logscale y\nset yrange [0.1:*]", -30, plots
        ):
            return None
    return png


def sort_rows(rows):
    rows.sort(
        key=lambda r: (
            r["link_ms"],
            r["size_bytes"],
            r["protocol"] != "sftp",
            r["direction"] != "download",
            client_rank(r["tool"], r["basis"]),
        )
    )
    return rows


def write_all(out_dir, env, algorithms, samples, connects, listings, skipped, profile, tools):
    rows = summarize_transfers(samples)
    table_rows = sort_rows(rows + skipped_rows(skipped))
    connect_rows = summarize_simple(connects, ["link_ms", "tool", "basis"], lambda s: s["seconds"])
    listing_rows = summarize_simple(listings, ["entries", "tool", "basis"], lambda s: s["seconds"])
    resources = ours_resources(samples)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(
            {
                "environment": env,
                "algorithms": algorithms,
                "transfers": rows,
                "skipped": skipped,
                "connects": connect_rows,
                "listings": listing_rows,
                "resources": resources,
                "profile": profile,
                "samples": samples,
                "connect_samples": connects,
                "listing_samples": listings,
            },
            f,
            separators=(",", ":"),
        )
    png = chart(out_dir, rows, skipped)

    loads = ", ".join(f"{l['when']}: {l['loadavg'][0]:.1f}" for l in env["load"])
    md = [
        f"# Benchmark results ({env['date']})",
        "",
        f"Machine: {env['cpu']}, {env['cores']} cores, Linux {env['kernel']}; {env['openssh']}; "
        f"{env['curl'].split(' (')[0]} ({'libssh2' + env['curl'].split('libssh2')[1].split()[0] if 'libssh2' in env['curl'] else '?'}); "
        f"Python {env['python']}.",
        f"Run: {env['reps']} runs per figure{' (BENCH_QUICK)' if env['quick'] else ''}; "
        + "; ".join(f"{link_text(int(l))}: {', '.join(v)}" for l, v in env["sizes"].items())
        + f"; groups {', '.join(env['groups'])}; "
        + (
            f"a peer's figure whose runs were estimated above {env['peer_budget_s']:.0f} s is "
            "skipped (ours never)"
            if env['peer_budget_s'] > 0
            else "no figure skipped"
        )
        + "; took "
        f"{env['duration_s'] // 60} min {env['duration_s'] % 60} s.",
        f"1-minute load average (the machine is shared; other work runs beside the benchmark): "
        f"{loads}.",
        "Delayed links: bench/harness/relay.py holds every chunk for half the round trip in "
        "each direction; measured round trip through it: "
        + (
            ", ".join(f"{v:.2f} ms for {k} ms" for k, v in env.get("measured_rtt_ms", {}).items())
            or "–"
        )
        + ".",
        "",
        "MB = 10^6 bytes. *Times*: **with connect** = a whole client process (start, TCP "
        "connect, handshake, authentication, the transfer, exit), what a user of the "
        "command-line tools waits for; **transfer only** = the call alone inside an open "
        "session, timed by the client itself (our driver and the Python clients). *× ours* = "
        "this client's MB/s over ours in the same round and on the same basis (SFTP clients "
        "against our sftp_client_*, SCP clients against our scp_client_*), median and range "
        "over the rounds; above 1 means faster than ours. CPU s/GiB is user+sys of the client "
        "process (for the command-line tools including their start and connect). Files are "
        "random bytes in the page cache; downloads write to the local disk.",
        "",
        "## Negotiated algorithms (from sshd's DEBUG1 log, one probe connection per client)",
        "",
        algorithms_table(algorithms, tools),
        "",
        "## Throughput",
        "",
        transfer_table(table_rows, algorithms),
        "",
    ]
    if png:
        md += ["![throughput](throughput.png)", ""]
    if connect_rows:
        md += [
            "## Connect and authenticate",
            "",
            "*in process*: the library's `sftp_client_connect` (TCP, handshake, public-key "
            "login, SFTP start, home folder), or the Python client's connect plus SFTP start; "
            "*whole process*: a client process that connects, starts SFTP and exits "
            "(`sftp -b` with no commands; our driver running only a connect and disconnect).",
            "",
            connect_table(connect_rows),
            "",
        ]
    if listing_rows:
        md += [
            "## Listing a folder",
            "",
            "Our `sftp_client_list_dir` returns at most 524287 bytes of JSON: *files returned* "
            "counts the entries it could return, of the folder's total (its own log line "
            "counts all). `sftp ls -l` and curl print every entry.",
            "",
            listing_table(listing_rows),
            "",
        ]
    if resources:
        md += [
            "## Our driver's memory and CPU",
            "",
            "Direct link, largest size. Peak RSS is the driver process's ru_maxrss (wait4); "
            "CPU is the driver's own user+sys during the transfer call; *waiting* is the "
            "share of the call's wall time the driver was not on a CPU (waiting for the "
            "server, the network or the disk).",
            "",
            resources_table(resources),
            "",
        ]
    if profile:
        md += [
            "## Profile of our SFTP loops (64 MiB, loopback)",
            "",
            profile.get("markdown", ""),
            "",
        ]
    text = "\n".join(md)
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(text)
    return text
