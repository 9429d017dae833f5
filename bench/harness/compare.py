"""Compares two benchmark runs row by row (the medians of each), e.g. before and after a change:

    /usr/bin/python3 bench/harness/compare.py BEFORE AFTER [--tool tarnwick]

BEFORE and AFTER are result folders (or their results.json). Prints a Markdown table of the
rows both runs have; "after / before" above 1 means the second run was faster.
"""
import argparse
import json
import os

from report import link_text, size_text


def load(path):
    if os.path.isdir(path):
        path = os.path.join(path, "results.json")
    with open(path) as f:
        return json.load(f)


def key(row):
    return (
        row["link_ms"],
        row["size_bytes"],
        row["protocol"],
        row["direction"],
        row["tool"],
        row["basis"],
    )


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("before")
    p.add_argument("after")
    p.add_argument("--tool", default="", help="only this client (e.g. tarnwick)")
    args = p.parse_args()
    before = {key(r): r for r in load(args.before)["transfers"] if r["mbps"]}
    after = {key(r): r for r in load(args.after)["transfers"] if r["mbps"]}
    print("| Link | Size | Transfer | Client | Times | before MB/s | after MB/s | after / before |")
    print("|---|---|---|---|---|---:|---:|---:|")
    for k in sorted(set(before) & set(after)):
        link, size, protocol, direction, tool, basis = k
        if args.tool and tool != args.tool:
            continue
        b, a = before[k]["mbps"][0], after[k]["mbps"][0]
        print(
            f"| {link_text(link)} | {size_text(size)} | {protocol} {direction} | {tool} | "
            f"{basis} | {b:.1f} | {a:.1f} | {a / b:.2f} |"
        )


if __name__ == "__main__":
    main()
