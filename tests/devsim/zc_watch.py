#!/usr/bin/python3
"""Runs inside a test namespace: browses "_tesconnect._tcp.local." with python3-zeroconf
and prints one JSON line per event; commands arrive as lines on standard input.

Out: {"ev": "added"|"updated", "name", "host", "port", "addresses", "txt"} (txt values as
text, null for a key without value), {"ev": "removed", "name"}, {"ev": "started"}, and the
answers to commands. In: "fresh SECONDS" (a new Zeroconf instance browses from scratch:
{"ev": "fresh", "names": [...]}), "ttl NAME" (remaining TTLs of that instance's cached
records: {"ev": "ttl", "records": {"srv": …, "txt": …, "ptr": …}}), "quit".
"""

import json
import queue
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf
from zeroconf.const import _TYPE_PTR, _TYPE_SRV, _TYPE_TXT

TYPE = "_tesconnect._tcp.local."
lock = threading.Lock()


def emit(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def describe(zc, name):
    info = zc.get_service_info(TYPE, name, timeout=3000)
    if info is None:
        return {"name": name, "unresolved": True}
    txt = {}
    for k, v in info.properties.items():
        txt[k.decode("utf-8", "replace")] = None if v is None else v.decode("utf-8", "replace")
    return {"name": name, "host": info.server, "port": info.port,
            "addresses": sorted(info.parsed_addresses()), "txt": txt}


def main():
    zc = Zeroconf(ip_version=IPVersion.All)
    work = queue.Queue()

    def handler(zeroconf, service_type, name, state_change):
        # Resolving blocks: one worker does it, in the order the browser reported.
        work.put((state_change, name))

    def worker():
        while True:
            state_change, name = work.get()
            if state_change is ServiceStateChange.Removed:
                emit({"ev": "removed", "name": name})
            else:
                ev = "added" if state_change is ServiceStateChange.Added else "updated"
                emit({"ev": ev, **describe(zc, name)})

    threading.Thread(target=worker, daemon=True).start()
    ServiceBrowser(zc, TYPE, handlers=[handler])
    emit({"ev": "started"})
    for line in sys.stdin:
        parts = line.split(None, 1)
        if not parts:
            continue
        if parts[0] == "quit":
            break
        if parts[0] == "fresh":
            other = Zeroconf(ip_version=IPVersion.All)
            names = set()
            ServiceBrowser(other, TYPE, handlers=[lambda zeroconf, service_type, name, state_change: names.add(name)])
            time.sleep(float(parts[1]))
            other.close()
            emit({"ev": "fresh", "names": sorted(names)})
        elif parts[0] == "ttl":
            name = parts[1].strip()
            now = time.time() * 1000
            recs = {}
            for kind, t in (("srv", _TYPE_SRV), ("txt", _TYPE_TXT)):
                for r in zc.cache.get_all_by_details(name, t, 1):
                    recs[kind] = r.ttl
            for r in zc.cache.get_all_by_details(TYPE, _TYPE_PTR, 1):
                if getattr(r, "alias", None) == name:
                    recs["ptr"] = r.ttl
            emit({"ev": "ttl", "name": name, "records": recs, "at": now})
    zc.close()


if __name__ == "__main__":
    main()
