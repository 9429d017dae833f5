"""Whole trees: our tree copy ("folders": true) against OpenSSH's `sftp -r` and `scp -r`, whole
processes with connect, in rounds that rotate the clients' order; a tree of 1 GiB files against
single-file copies of the same bytes; a 50,000-entry folder listed in pages and copied; and the
peak resident set of a copy of 100,000 entries. See bench/README.md ("Trees").

  /usr/bin/python3 bench/harness/trees.py --driver build/bench/tarnwick-bench-driver \
      [--only small50,small0,big,wide,memory] [--reps 3] [--out bench/results/trees]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

from main import Relay, relay_round_trip_ms
from measure import run_process
from sshd import start_sshd
from tools import SSH_OPTIONS, ssh_target

KIB = 1 << 10
GIB = 1 << 30
TIMEOUT_S = 1800
GROUPS = ["small50", "small0", "big", "big1", "big50", "wide", "memory"]
# (name, link round trip in ms, folders, files per folder, file size)
SMALL_TREES = {
    "small50": ("1,000 files of 4 KiB in 20 folders", 50, 20, 50, 4 * KIB),
    "small0": ("10,000 files of 4 KiB in 100 folders", 0, 100, 100, 4 * KIB),
}
WIDE_ENTRIES = 50_000
MEMORY_FOLDERS, MEMORY_FILES = 1000, 100  # 100,000 files of 16 bytes


class LinkTo:
    def __init__(self, sshd, port, scratch):
        self.user, self.key, self.port, self.scratch = sshd.user, sshd.key_path, port, scratch


def make_tree(root, folders, files, size, seed=0):
    os.makedirs(root)
    for d in range(folders):
        folder = os.path.join(root, f"d{d:04d}")
        os.mkdir(folder)
        for f in range(files):
            with open(os.path.join(folder, f"f{f:05d}.bin"), "wb") as out:
                out.write(os.urandom(size) if size > 64 else b"x" * size)


def tree_bytes(root):
    total = files = 0
    for base, _, names in os.walk(root):
        for n in names:
            total += os.path.getsize(os.path.join(base, n))
            files += 1
    return files, total


def config(link, **keys):
    c = {
        "host": "127.0.0.1",
        "user": link.user,
        "private_key": link.key,
        "port": link.port,
        "timeout_ms": 600000,
    }
    c.update(keys)
    return json.dumps(c)


def ours(driver, link, op, src, dst, **keys):
    keys.setdefault("folders", True)
    # Each driver loads the library beside it (a copied build), not the one its RUNPATH names.
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(driver))
    result = run_process(
        [driver, config(link, **keys), "run", op, src, dst], link.scratch, TIMEOUT_S, env=env
    )
    lines = result.json_lines()
    main = next((x for x in lines if x.get("rep") == 0), {})
    ok = result.ok and main.get("ok", False)
    return dict(ok=ok, s=result.wall_s, rss_kb=result.maxrss_kb, error=main.get("error", ""))


def sftp_r(link, direction, src, dst):
    batch = os.path.join(link.scratch, "batch")
    with open(batch, "w") as f:
        f.write(f"{'get' if direction == 'download' else 'put'} -r {src} {dst}\n")
    argv = ["sftp", "-b", batch, "-i", link.key, "-P", str(link.port)] + SSH_OPTIONS
    result = run_process(argv + [ssh_target(link)], link.scratch, TIMEOUT_S)
    return dict(ok=result.ok, s=result.wall_s, rss_kb=result.maxrss_kb, error=result.stderr[-300:])


def scp_r(link, direction, src, dst):
    remote = lambda p: f"{ssh_target(link)}:{p}"  # noqa: E731
    pair = [remote(src), dst] if direction == "download" else [src, remote(dst)]
    argv = ["scp", "-q", "-r", "-i", link.key, "-P", str(link.port)] + SSH_OPTIONS + pair
    result = run_process(argv, link.scratch, TIMEOUT_S)
    return dict(ok=result.ok, s=result.wall_s, rss_kb=result.maxrss_kb, error=result.stderr[-300:])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


def check_copy(source, copy, expect):
    got = tree_bytes(copy) if os.path.isdir(copy) else (0, 0)
    return got == expect


def summary(samples):
    ok = [x["s"] for x in samples if x["ok"]]
    if not ok:
        return {"median_s": None, "min_s": None, "max_s": None, "failed": len(samples)}
    return {
        "median_s": statistics.median(ok),
        "min_s": min(ok),
        "max_s": max(ok),
        "rss_kb": max(x["rss_kb"] for x in samples if x["ok"]),
        "failed": len(samples) - len(ok),
    }


def rounds(clients, reps, say):
    """Each round runs every client once, in an order that rotates from round to round."""
    out = {name: [] for name, _ in clients}
    for rep in range(reps):
        order = clients[rep % len(clients) :] + clients[: rep % len(clients)]
        for name, run in order:
            r = run()
            out[name].append(r)
            say(
                f"  round {rep + 1} {name}: {r['s']:.2f} s{'' if r['ok'] else ' FAILED ' + r['error']}"
            )
    return out


def measured(clients, reps, say, dst):
    """The rounds' samples and their summary per client; the destination goes afterwards."""
    got = rounds(clients, reps, say)
    fresh(dst)
    return {t: {"summary": summary(v), "runs": v} for t, v in got.items()}


def ended(relay, src):
    if relay:
        relay.stop()
    fresh(src)


def small_tree(args, work, sshd, key, say):
    label, rtt, folders, files, size = SMALL_TREES[key]
    src = os.path.join(work, f"{key}-src")
    make_tree(src, folders, files, size)
    expect = tree_bytes(src)
    relay = Relay(sshd.port, rtt) if rtt else None
    link = LinkTo(sshd, relay.port if relay else sshd.port, work)
    measured = relay_round_trip_ms(rtt) if rtt else 0.0
    results = {"label": label, "rtt_ms": rtt, "measured_rtt_ms": measured}
    try:
        for direction in ("upload", "download"):
            dst = os.path.join(work, f"{key}-{direction}")

            def run(tool):
                def go():
                    fresh(dst)
                    # Ours copies the folder as the destination; the peers copy it into an existing
                    # folder, under its own name.
                    if tool == "tarnwick":
                        op = "sftp_upload" if direction == "upload" else "sftp_download"
                        r = ours(args.driver, link, op, src, dst)
                        copy = dst
                    else:
                        os.makedirs(dst)
                        r = (sftp_r if tool == "sftp -r" else scp_r)(link, direction, src, dst)
                        copy = os.path.join(dst, os.path.basename(src))
                    if r["ok"] and not check_copy(src, copy, expect):
                        r.update(ok=False, error="copy differs from the source")
                    return r

                return go

            say(f"{label}, {direction}, {rtt} ms")
            clients = [(t, run(t)) for t in ("tarnwick", "sftp -r", "scp -r")]
            results[direction] = measured(clients, args.reps, say, dst)
    finally:
        ended(relay, src)
    return results


# (files, size, link round trip in ms): a tree of large files against single-file copies.
BIG_TREES = {"big": (2, GIB, 0), "big1": (1, GIB, 0), "big50": (1, 64 << 20, 50)}


def big_files(args, work, sshd, key, say):
    """Large files as one tree, against the same files copied one call each (and, with
    --other-driver, the other build's tree copy in the same rounds)."""
    count, size, rtt = BIG_TREES[key]
    src = os.path.join(work, f"{key}-src")
    os.makedirs(src)
    for i in range(count):
        with open(os.path.join(src, f"big{i}.bin"), "wb") as out:
            for _ in range(max(1, size // (16 << 20))):
                out.write(os.urandom(min(size, 16 << 20)))
    relay = Relay(sshd.port, rtt) if rtt else None
    link = LinkTo(sshd, relay.port if relay else sshd.port, work)
    results = {"label": f"{count} file(s) of {size >> 20} MiB, {rtt} ms"}
    try:
        for direction in ("upload", "download"):
            dst = os.path.join(work, f"{key}-dst")
            op = "sftp_upload" if direction == "upload" else "sftp_download"

            def tree(driver):
                def run():
                    fresh(dst)
                    return ours(driver, link, op, src, dst)

                return run

            def singles():
                fresh(dst)
                os.makedirs(dst)
                total = dict(ok=True, s=0.0, rss_kb=0, error="")
                for name in sorted(os.listdir(src)):
                    r = ours(
                        args.driver,
                        link,
                        op,
                        os.path.join(src, name),
                        os.path.join(dst, name),
                        folders=False,
                    )
                    total.update(
                        ok=total["ok"] and r["ok"],
                        s=total["s"] + r["s"],
                        rss_kb=max(total["rss_kb"], r["rss_kb"]),
                        error=r["error"] or total["error"],
                    )
                return total

            clients = [("tree", tree(args.driver)), ("single files", singles)]
            if args.other_driver:
                clients.append(("tree, other build", tree(args.other_driver)))
            say(f"{results['label']}, {direction}")
            results[direction] = measured(clients, args.reps, say, dst)
    finally:
        ended(relay, src)
    return results


def wide_folder(args, work, sshd, say):
    src = os.path.join(work, "wide")
    os.makedirs(src)
    for i in range(WIDE_ENTRIES):
        open(os.path.join(src, f"entry-{i:06d}.dat"), "wb").close()
    link = LinkTo(sshd, sshd.port, work)
    results = {"label": f"one folder of {WIDE_ENTRIES:,} empty files, loopback"}
    try:
        r = run_process(
            [args.driver, config(link, list_pages=True), "run", "list_pages", src], work, TIMEOUT_S
        )
        main = next((x for x in r.json_lines() if x.get("rep") == 0), {})
        results["list_pages"] = {
            k: main.get(k) for k in ("ok", "wall_s", "files_returned", "pages")
        }
        say(f"  list in pages: {results['list_pages']}")
        dst = os.path.join(work, "wide-copy")
        fresh(dst)
        c = ours(args.driver, link, "sftp_download", src, dst)
        c["files_copied"] = len(os.listdir(dst)) if os.path.isdir(dst) else 0
        results["copy"] = c
        say(f"  copy: {c}")
        fresh(dst)
    finally:
        fresh(src)
    return results


def memory(args, work, sshd, say):
    src = os.path.join(work, "mem-src")
    make_tree(src, MEMORY_FOLDERS, MEMORY_FILES, 16)
    link = LinkTo(sshd, sshd.port, work)
    results = {
        "label": f"{MEMORY_FOLDERS * MEMORY_FILES:,} files of 16 bytes in {MEMORY_FOLDERS} folders, loopback"
    }
    dst = os.path.join(work, "mem-dst")
    try:
        for direction in ("upload", "download"):
            op = "sftp_upload" if direction == "upload" else "sftp_download"

            def copy(driver, source):
                def run():
                    fresh(dst)
                    return ours(driver, link, op, source, dst)

                return run

            small = os.path.join(work, "mem-small")
            make_tree(small, 10, 10, 16) if not os.path.isdir(small) else None
            clients = [
                ("100,000 entries", copy(args.driver, src)),
                ("100 entries", copy(args.driver, small)),
            ]
            if args.other_driver:
                clients.append(("100,000 entries, other build", copy(args.other_driver, src)))
            say(f"{results['label']}, {direction}")
            results[direction] = measured(clients, args.reps, say, dst)
    finally:
        fresh(src)
    return results


def report(results):
    lines = ["# Trees", ""]
    for key in ("small50", "small0"):
        if key not in results:
            continue
        r = results[key]
        lines += [f"## {r['label']}, {r['rtt_ms']} ms (measured {r['measured_rtt_ms']:.1f} ms)", ""]
        lines += [
            "| direction | ours | `sftp -r` | `scp -r` | sftp -r / ours | scp -r / ours |",
            "|---|---|---|---|---|---|",
        ]
        for d in ("upload", "download"):
            m = {t: r[d][t]["summary"]["median_s"] for t in r[d]}
            ratio = (
                lambda t: f"{m[t] / m['tarnwick']:.1f}x" if m[t] and m["tarnwick"] else "-"
            )  # noqa: E731
            cell = lambda t: f"{m[t]:.2f} s" if m[t] else "failed"  # noqa: E731
            lines.append(
                f"| {d} | {cell('tarnwick')} | {cell('sftp -r')} | {cell('scp -r')} | {ratio('sftp -r')} | {ratio('scp -r')} |"
            )
        lines.append("")
    for key in BIG_TREES:
        if key not in results:
            continue
        r = results[key]
        names = [n for n in ("tree", "single files", "tree, other build") if n in r["upload"]]
        lines += [
            f"## {r['label']}",
            "",
            "| direction | " + " | ".join(names) + " | tree / single |",
        ]
        lines.append("|---" * (len(names) + 2) + "|")
        for d in ("upload", "download"):
            m = [r[d][n]["summary"]["median_s"] for n in names]
            cells = " | ".join(f"{x:.2f} s" if x else "failed" for x in m)
            ratio = f"{m[0] / m[1]:.2f}" if m[0] and m[1] else "-"
            lines.append(f"| {d} | {cells} | {ratio} |")
        lines.append("")
    if "wide" in results:
        r = results["wide"]
        lp, c = r["list_pages"], r["copy"]
        lines += [
            f"## {r['label']}",
            "",
            f"- listed in pages: {lp['files_returned']} entries in {lp['pages']} pages, {lp['wall_s']:.2f} s",
            f"- copied (download): {c['files_copied']} files, {c['s']:.2f} s, ok {c['ok']}",
            "",
        ]
    if "memory" in results:
        r = results["memory"]
        names = list(r["upload"])
        lines += [
            f"## Peak resident set and time of the driver: {r['label']}",
            "",
            "| direction | " + " | ".join(names) + " |",
            "|---" * (len(names) + 1) + "|",
        ]
        for d in ("upload", "download"):
            cells = []
            for n in names:
                m = r[d][n]["summary"]
                cells.append(
                    f"{m.get('rss_kb')} KiB, {m['median_s']:.2f} s" if m["median_s"] else "failed"
                )
            lines.append(f"| {d} | " + " | ".join(cells) + " |")
        lines.append("")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--driver", required=True)
    p.add_argument("--only", default=",".join(GROUPS))
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--out", default="")
    p.add_argument("--other-driver", default="", help="another build's driver, for before/after")
    args = p.parse_args()
    args.driver = os.path.abspath(args.driver)
    args.other_driver = args.other_driver and os.path.abspath(args.other_driver)
    out = args.out or tempfile.mkdtemp(prefix="trees-results-")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-trees-")
    say = lambda text: print(text, flush=True)  # noqa: E731
    results = {"load_start": os.getloadavg()[0]}
    sshd = start_sshd(os.path.join(work, "sshd"))
    try:
        for group in args.only.split(","):
            if group in SMALL_TREES:
                results[group] = small_tree(args, work, sshd, group, say)
            elif group in BIG_TREES:
                results[group] = big_files(args, work, sshd, group, say)
            elif group == "wide":
                results[group] = wide_folder(args, work, sshd, say)
            elif group == "memory":
                results[group] = memory(args, work, sshd, say)
            with open(os.path.join(out, "trees.json"), "w") as f:
                json.dump(results, f, indent=1)
    finally:
        sshd.close()
        shutil.rmtree(work, ignore_errors=True)
    results["load_end"] = os.getloadavg()[0]
    with open(os.path.join(out, "trees.json"), "w") as f:
        json.dump(results, f, indent=1)
    text = report(results)
    with open(os.path.join(out, "trees.md"), "w") as f:
        f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    sys.exit(main())
