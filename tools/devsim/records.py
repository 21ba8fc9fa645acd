#!/usr/bin/python3
"""Reads devsim record files (JSON lines) and sums them up across simulator processes.

    python3 tools/devsim/records.py FILE...   prints a JSON summary

As a module (stdlib only): load(files) -> list of records; uploads(records) -> finished
upload records; max_concurrent(records) -> the largest number of uploads in progress at
one moment, from their start/end times, across every file given.
"""

import json
import sys


def load(files):
    out = []
    for f in files:
        with open(f, encoding="utf-8") as fh:
            for line in fh:
                line = line.strip()
                if line:
                    out.append(json.loads(line))
    return out


def uploads(records):
    return [r for r in records if r.get("type") == "upload"]


def max_concurrent(records, now=None):
    """Largest number of uploads open at once. An upload still open (upload_start without
    its upload record) counts until `now` (default: open for good)."""
    finished = {(r["device"], r["start"]): r["end"] for r in uploads(records)}
    events = []
    for r in records:
        if r.get("type") != "upload_start":
            continue
        end = finished.get((r["device"], r["start"]), now if now is not None else float("inf"))
        events.append((r["start"], 1))
        events.append((end, -1))
    # An upload ending at the very moment another starts does not overlap it.
    events.sort(key=lambda e: (e[0], e[1]))
    cur = best = 0
    for _, d in events:
        cur += d
        best = max(best, cur)
    return best


def summary(records):
    ups = uploads(records)
    by_device = {}
    for r in ups:
        s = by_device.setdefault(r["device"], {"count": 0, "outcomes": {}, "last_sha256": None, "bytes": 0})
        s["count"] += 1
        s["bytes"] += r["bytes"]
        s["last_sha256"] = r["sha256"]
        s["outcomes"][r["outcome"]] = s["outcomes"].get(r["outcome"], 0) + 1
    return {
        "uploads": len(ups),
        "open_uploads": sum(1 for r in records if r.get("type") == "upload_start") - len(ups),
        "max_concurrent": max_concurrent(records),
        "ws_queries": sum(1 for r in records if r.get("type") == "ws"),
        "by_device": by_device,
    }


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print(json.dumps(summary(load(sys.argv[1:])), indent=1, sort_keys=True))
