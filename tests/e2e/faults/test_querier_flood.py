#!/usr/bin/python3
"""ve-luna-discover under an mDNS flood: one namespace floods the link with 10,000
datagrams a second for 10 s (half valid responses for new random instances, so the cache
passes its cap; half malformed: random bytes, compression loops, oversize, truncated,
lying counts, overlong labels) while the device simulator in another namespace announces
three real devices; two more devices, in a namespace of their own, are up and reported
before the flood starts. ve-luna-discover must live through it with a bounded memory,
never remove a device it reported before the flood while the flood lasts, report the
real devices, and still follow a change afterwards. Prints its CPU share of one core.

Root (ip netns) or user namespaces; everything is torn down on leaving, also on failure."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
import faultlib  # noqa: E402
from faultlib import e2e  # noqa: E402

sys.path.insert(0, os.path.join(e2e.REPO, "tools", "netns"))
import netns  # noqa: E402

TYPE = "._tesconnect._tcp.local."
RATE = 10000
SECONDS = 10.0
# The cache holds at most 16384 records; even at a few hundred bytes each with the
# instances built on them, that is a few MB over the idle process.
RSS_LIMIT_KB = 64 * 1024

SCENARIO = {
    "probe": False,
    "ttl": {"ptr": 4500, "srv": 120, "txt": 4500, "address": 120},
    "defaults": {"port": 80, "txt": {"vendor_id": "37", "software_id": "1", "firmware_version": "1.4.0"}},
    "devices": [
        {"id": "a", "name": "Real Amp A", "host": "real-a", "addresses": ["169.254.1.1"]},
        {"id": "b", "name": "Real Amp B", "host": "real-b", "addresses": ["169.254.1.2"], "port": 8080},
        {"id": "c", "name": "Real Panel C", "host": "real-c", "addresses": ["169.254.1.3", "fe80::1:3"]},
    ],
}
REAL = {d["name"] + TYPE for d in SCENARIO["devices"]}
# Up and reported before the flood: the flood's new names must not push them out.
EARLY_SCENARIO = dict(SCENARIO, devices=[
    {"id": "e1", "name": "Real Early One", "host": "real-e1", "addresses": ["169.254.2.1"]},
    {"id": "e2", "name": "Real Early Two", "host": "real-e2", "addresses": ["169.254.2.2"]},
])
EARLY = {d["name"] + TYPE for d in EARLY_SCENARIO["devices"]}


class Reports:
    """Reads ve-luna-discover's lines on a thread: real devices' adds with their time,
    and how many adds and removes there were in all."""

    def __init__(self, stream):
        self.lock = threading.Lock()
        self.adds = 0
        self.removes = 0
        self.real = {}          # name -> [(time, entry)]
        self.real_removed = []  # (time, name)
        self.bad = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            now = time.monotonic()
            real = "Real " in line
            try:
                value = json.loads(line) if real or line.startswith('"') else None
            except ValueError:
                with self.lock:
                    self.bad.append(line[:200])
                continue
            with self.lock:
                if line.startswith("{"):
                    self.adds += 1
                    if value is not None and value.get("name") in REAL | EARLY:
                        self.real.setdefault(value["name"], []).append((now, value))
                elif line.startswith('"'):
                    self.removes += 1
                    if value in REAL | EARLY:
                        self.real_removed.append((now, value))
                else:
                    self.bad.append(line[:200])

    def snapshot(self):
        with self.lock:
            return {k: list(v) for k, v in self.real.items()}


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def udp_counters(ns):
    out = ns.run(["cat", "/proc/net/snmp"], capture_output=True, text=True, check=True).stdout
    rows = [line.split()[1:] for line in out.splitlines() if line.startswith("Udp:")]
    return dict(zip(rows[0], map(int, rows[1])))


class QuerierFloodTest(unittest.TestCase):
    def test_flood_leaves_discovery_working(self):
        discover = os.environ.get("VE_LUNA_DISCOVER") or os.path.join(e2e.REPO, "build", "ve-luna-discover")
        self.assertTrue(os.access(discover, os.X_OK), f"no ve-luna-discover at {discover}")
        with netns.Network(count=4) as net, tempfile.TemporaryDirectory() as tmp:
            sim_ns, app_ns, flood_ns, early_ns = net.ns
            errlog = open(os.path.join(tmp, "discover.log"), "w")  # noqa: SIM115
            disc = app_ns.popen([discover], stdout=subprocess.PIPE, stderr=errlog, text=True,
                                env=dict(os.environ, ZPR_LOG_LEVEL="info"))
            try:
                self._run(disc, sim_ns, app_ns, flood_ns, early_ns, tmp)
            except BaseException:
                errlog.flush()
                print("----- ve-luna-discover stderr (last 40 lines) -----")
                print("\n".join(open(errlog.name).read().splitlines()[-40:]))
                raise
            finally:
                disc.kill()
                disc.wait()

    def _run(self, disc, sim_ns, app_ns, flood_ns, early_ns, tmp):
        reports = Reports(disc.stdout)
        faultlib.wait_until("ve-luna-discover to start", lambda: rss_kb(disc.pid) > 0, 10)
        early_scenario = os.path.join(tmp, "early.json")
        with open(early_scenario, "w") as f:
            json.dump(EARLY_SCENARIO, f)
        early = early_ns.popen(["node", os.path.join(e2e.REPO, "tools", "devsim", "devsim.js"), "--scenario",
                                early_scenario, "--assign", "eth0"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(json.loads(early.stdout.readline()).get("event"), "ready")
            faultlib.wait_until("the early devices' reports", lambda: set(reports.snapshot()) >= EARLY, 30)
            self._flood(reports, disc, sim_ns, app_ns, flood_ns, tmp)
        finally:
            early.terminate()
            try:
                early.wait(timeout=10)
            except subprocess.TimeoutExpired:
                early.kill()

    def _flood(self, reports, disc, sim_ns, app_ns, flood_ns, tmp):
        time.sleep(1.0)  # its first queries are out; the baseline memory is what it needs idle
        idle_rss = rss_kb(disc.pid)

        peak = {"rss": idle_rss}
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                try:
                    peak["rss"] = max(peak["rss"], rss_kb(disc.pid))
                except OSError:
                    return
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        before = udp_counters(app_ns)
        cpu_before = cpu_seconds(disc.pid)
        flood_start = time.monotonic()
        flood = flood_ns.popen(["/usr/bin/python3", os.path.join(HERE, "mdns_flood.py"), "--rate", str(RATE),
                                "--seconds", str(SECONDS)], stdout=subprocess.PIPE, text=True)
        # The real devices come up while the flood is on (the flooder builds its packets
        # first, about a second; then it sends for SECONDS).
        time.sleep(3.0)
        scenario = os.path.join(tmp, "real.json")
        with open(scenario, "w") as f:
            json.dump(SCENARIO, f)
        sim = sim_ns.popen(["node", os.path.join(e2e.REPO, "tools", "devsim", "devsim.js"), "--scenario", scenario,
                            "--assign", "eth0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(sim.stdout.readline())
            self.assertEqual(ready.get("event"), "ready", ready)
            sim_up = time.monotonic()

            out, _ = flood.communicate(timeout=SECONDS + 60)
            flood_end = time.monotonic()
            stats = json.loads(out.strip().splitlines()[-1])
            after = udp_counters(app_ns)
            cpu_flood = cpu_seconds(disc.pid) - cpu_before
            self.assertIsNone(disc.poll(), "ve-luna-discover ended during the flood")
            with reports.lock:
                early_gone = [(round(t - flood_start, 1), n) for t, n in reports.real_removed
                              if n in EARLY and t <= flood_end]

            seen_during = {n for n, v in reports.snapshot().items() if any(t <= flood_end for t, _ in v)}
            # Every real device is reported, if not under the flood then soon after it.
            faultlib.wait_until("the real devices' reports", lambda: set(reports.snapshot()) >= REAL, 30)
            first_seen = {n: round(min(t for t, _ in v) - sim_up, 1) for n, v in reports.snapshot().items()}
            arrived = after["InDatagrams"] - before["InDatagrams"]
            dropped = after["RcvbufErrors"] - before["RcvbufErrors"]
            print(f"flood: {stats['sent']} datagrams in {stats['seconds']} s = {stats['rate']}/s sent "
                  f"({stats['errors']} send errors), kinds {stats['kinds']}")
            print(f"receiving namespace: {arrived} UDP datagrams delivered to sockets, "
                  f"{dropped} dropped for a full receive buffer")
            # The flooder builds its packets for about a second before it sends; the share
            # is of the whole span, so it is a little below the share while sending.
            print(f"ve-luna-discover: {cpu_flood:.1f} s of CPU time over the flood "
                  f"({100.0 * cpu_flood / (flood_end - flood_start):.0f} % of one core over "
                  f"{flood_end - flood_start:.1f} s); "
                  f"RSS idle {idle_rss} kB, peak {peak['rss']} kB; "
                  f"{reports.adds} adds and {reports.removes} removes reported")
            print(f"real devices first reported (s after the simulator was ready): {first_seen}; "
                  f"reported while the flood was on: {sorted(seen_during)}; removed: {reports.real_removed}")
            for name in sorted(REAL):
                print(f"  {name}: " + "; ".join(f"{t - sim_up:.1f} s port {e['port']} {e['addresses']}"
                                                for t, e in reports.snapshot()[name]))
            # The flooder really reached the rate it was asked for.
            self.assertGreaterEqual(stats["rate"], RATE * 0.9, stats)
            self.assertEqual(early_gone, [], "devices reported before the flood were removed during it")
            for name in REAL:
                # As announced when first reported. (Later reports may lack a record that
                # the flood pushed out of the capped cache.)
                entry = reports.snapshot()[name][0][1]
                device = next(d for d in SCENARIO["devices"] if d["name"] + TYPE == name)
                self.assertEqual(entry["port"], device.get("port", 80), entry)
                self.assertEqual(sorted(entry["addresses"])[0], device["addresses"][0], entry)

            # Listed again after the flood: each real device's last report is an add (the
            # flood pushes records out of the capped cache while it lasts; the devices'
            # answers to the next queries bring them back).
            def listed_again():
                adds = reports.snapshot()
                with reports.lock:
                    removed = list(reports.real_removed)
                last_gone = {n: max([t for t, m in removed if m == n], default=0) for n in REAL}
                return all(adds[n][-1][0] > last_gone[n] for n in REAL)

            faultlib.wait_until("the real devices listed again after the flood", listed_again, 40)
            print(f"all real devices listed again {time.monotonic() - flood_end:.1f} s after the flood")

            # Still following changes afterwards: a new port is reported.
            sim.stdin.write(json.dumps({"cmd": "announce", "id": "b", "port": 8181}) + "\n")
            sim.stdin.flush()
            self.assertTrue(json.loads(sim.stdout.readline()).get("ok"))
            faultlib.wait_until("the re-announced port", lambda: any(
                e["port"] == 8181 for _, e in reports.snapshot().get("Real Amp B" + TYPE, [])), 20)

            sampling.set()
            sampler.join()
            self.assertIsNone(disc.poll(), "ve-luna-discover ended after the flood")
            self.assertEqual(reports.bad, [], "lines that are not one JSON value")
            self.assertLess(peak["rss"], RSS_LIMIT_KB, f"peak RSS {peak['rss']} kB")
        finally:
            if flood.poll() is None:
                flood.kill()
            sim.terminate()
            try:
                sim.wait(timeout=10)
            except subprocess.TimeoutExpired:
                sim.kill()


if __name__ == "__main__":
    netns.require_privileges()
    unittest.main(verbosity=2)
