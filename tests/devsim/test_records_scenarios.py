#!/usr/bin/python3
"""Record summaries across simulator processes, and the shipped scenarios: that each one
holds the devices the whole-system tests and the demo count on.

Run: /usr/bin/python3 tests/devsim/test_records_scenarios.py
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "devsim"))
import records  # noqa: E402

SCEN = os.path.join(ROOT, "tools", "devsim", "scenarios")
FIRMWARE = os.path.join(ROOT, "resources", "firmware")
PREFIXES = {"KestrelConnect-": 1, "TessalySolConnect-": 2, "MarlowQX-": 10, "KestrelWX2-": 10001, "VantorWX2-": 10023}


def up(device, start, end=None):
    out = [{"type": "upload_start", "device": device, "start": start}]
    if end is not None:
        out.append({"type": "upload", "device": device, "start": start, "end": end, "bytes": 1,
                    "sha256": "x", "outcome": "ok"})
    return out


class Records(unittest.TestCase):
    def test_max_concurrent_from_start_and_end_times(self):
        cases = [
            ("disjoint", up("a", 0, 10) + up("b", 20, 30), 1),
            ("overlap", up("a", 0, 10) + up("b", 5, 15) + up("c", 9, 12), 3),
            ("end meets start", up("a", 0, 10) + up("b", 10, 20), 1),
            ("one still open", up("a", 0) + up("b", 100, 110), 2),
            ("same device twice", up("a", 0, 10) + up("a", 5, 15), 2),
        ]
        for name, recs, want in cases:
            self.assertEqual(records.max_concurrent(recs), want, name)

    def test_files_of_several_processes_are_read_together(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, recs in enumerate([up("a", 0, 10), up("b", 5, 15) + [{"type": "ws", "device": "b"}]]):
                p = os.path.join(d, f"r{i}.jsonl")
                with open(p, "w") as f:
                    f.write("".join(json.dumps(r) + "\n" for r in recs) + "\n")
                paths.append(p)
            out = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "devsim", "records.py")] + paths,
                                 capture_output=True, text=True, check=True).stdout
            s = json.loads(out)
            self.assertEqual((s["uploads"], s["max_concurrent"], s["ws_queries"], s["open_uploads"]), (2, 2, 1, 0))


def semver_key(v):
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?", v)
    assert m, v
    pre = m.group(4)
    ids = [] if pre is None else [(0, int(x), "") if x.isdigit() else (1, 0, x) for x in pre.split(".")]
    # A release ranks above its pre-releases.
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)), 1 if pre is None else 0, ids)


def shipped():
    best = {}
    for name in os.listdir(FIRMWARE):
        for prefix, sw in PREFIXES.items():
            if name.startswith(prefix) and name.endswith(".bin"):
                v = name[len(prefix):-4]
                if sw not in best or semver_key(v) > semver_key(best[sw]):
                    best[sw] = v
    return best


def load(name):
    with open(os.path.join(SCEN, name), encoding="utf-8") as f:
        return json.load(f)


def maker(doc):
    return [d for d in doc["devices"] if d["txt"].get("vendor_id") == "37"]


def conflicts(devs):
    seen = {}
    for d in devs:
        for a in d["addresses"]:
            seen.setdefault(a, []).append(d["id"])
    return [ids for ids in seen.values() if len(ids) > 1]


def first_gen(d):
    return d["txt"].get("device_class") == "amp_g1" or d["txt"].get("device_type") == "TesAmpControl"


def eligible(d, best):
    try:
        sw = int(d["txt"].get("software_id", ""))
    except ValueError:
        return False
    fw = d["txt"].get("firmware_version") or d.get("firmware", "")
    return sw in best and semver_key(fw) < semver_key(best[sw])


class Scenarios(unittest.TestCase):
    def test_every_scenario_loads_in_the_simulator(self):
        files = sorted(f for f in os.listdir(SCEN) if f.endswith(".json"))
        self.assertTrue({"three.json", "fleet45.json", "site.json", "site60.json", "demo.json"} <= set(files))
        code = ("const {loadScenario}=require('./lib/scenario');"
                "for (const f of process.argv.slice(1)) console.log(loadScenario(f).devices.length);")
        out = subprocess.run(["node", "-e", code] + [os.path.join(SCEN, f) for f in files],
                             cwd=os.path.join(ROOT, "tools", "devsim"), capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual([int(n) for n in out.stdout.split()], [len(load(f)["devices"]) for f in files])

    def test_generated_files_are_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["/usr/bin/python3", os.path.join(SCEN, "generate.py"), "--out", d], check=True)
            for f in ("fleet45.json", "site.json", "site60.json", "demo.json"):
                with open(os.path.join(d, f)) as fh:
                    self.assertEqual(json.load(fh), load(f), f"{f} is stale: run scenarios/generate.py")

    def test_fleet45(self):
        doc, best = load("fleet45.json"), shipped()
        m = maker(doc)
        self.assertEqual(len(m), 45)
        self.assertEqual(len(doc["devices"]) - len(m), 2)
        self.assertEqual(conflicts(doc["devices"]), [["amp-37", "amp-38"]])
        g1 = [d for d in m if first_gen(d)]
        self.assertEqual(len(g1), 1)
        self.assertNotIn("serial", g1[0]["txt"])
        in_conflict = {i for ids in conflicts(doc["devices"]) for i in ids}
        self.assertEqual(sum(1 for d in m if eligible(d, best) and d["id"] not in in_conflict), 41)

    def test_site_holds_every_kind_the_whole_system_test_needs(self):
        for name, total, groups in (("site.json", 250, 5), ("site60.json", 60, 3)):
            doc, best = load(name), shipped()
            m = maker(doc)
            self.assertEqual(len(m), total, name)
            self.assertEqual(len(doc["devices"]) - total, 20, name)
            self.assertEqual(len({d["ns"] for d in doc["devices"]}), groups, name)
            ids = [d["txt"].get("model_id") for d in m]
            for want in (None, "9999", "10000", "10009", "x12") + tuple(str(i) for i in range(10001, 10009)):
                self.assertIn(want, ids, f"{name}: model id {want}")
            self.assertTrue(any(i is not None and i.isdigit() and int(i) < 9999 for i in ids))
            g1 = [d for d in m if first_gen(d)]
            self.assertTrue(any("serial" not in d["txt"] for d in g1) and any("serial" in d["txt"] for d in g1))
            self.assertTrue(any("firmware_version" not in d["txt"] for d in g1))
            versions = {d["firmware"] for d in g1}
            self.assertTrue({"1.6.2-rc", "1.6.2-beta", "1.6.1", "1.6.2-rc.1", "1.6.2"} <= versions, name)
            self.assertTrue(any(all(":" in a for a in d["addresses"]) for d in m), f"{name}: IPv6-only")
            pairs = conflicts(doc["devices"])
            self.assertEqual(len(pairs), 2, name)
            self.assertEqual(sorted(all(d["txt"].get("vendor_id") == "37" for d in doc["devices"] if d["id"] in p) for p in pairs),
                             [False, True], f"{name}: one maker pair, one other-vendor pair")
            for p in pairs:
                self.assertEqual(len({d["ns"] for d in doc["devices"] if d["id"] in p}), 1, "a pair shares its namespace")
            modes = {(d.get("ws"), d.get("upload")) for d in m}
            for want in (("silent", None), ("close", None), (None, "busy"), (None, "drop"), (None, "hang")):
                self.assertIn(want, modes, name)
            for d in m:
                if d.get("upload") in ("busy", "drop", "hang"):
                    self.assertTrue(eligible(d, best), f"{d['id']} must be offered an update")
                if d.get("ws") in ("silent", "close"):
                    self.assertTrue(first_gen(d) and "serial" not in d["txt"], f"{d['id']} must be asked")

    def test_demo_shows_amps_devices_and_updates(self):
        doc, best = load("demo.json"), shipped()
        m = maker(doc)
        self.assertTrue(20 <= len(doc["devices"]) <= 40)
        amps = [d for d in m if int(d["txt"]["model_id"]) < 10000]
        devices = [d for d in m if int(d["txt"]["model_id"]) >= 10000]
        self.assertGreaterEqual(len(amps), 10)
        self.assertGreaterEqual(len(devices), 5)
        self.assertGreater(sum(1 for d in m if eligible(d, best)), 5)
        self.assertGreater(sum(1 for d in m if not eligible(d, best)), 2)
        self.assertEqual(len(conflicts(doc["devices"])), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
