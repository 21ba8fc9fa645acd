#!/usr/bin/python3
"""The simulator on a real (namespaced) network: what python3-zeroconf in another
namespace sees of its announcements, goodbyes, vanishing and re-announcements, and the
namespace helpers themselves. Needs root or user namespaces (re-runs itself in one).

Run: /usr/bin/python3 tests/devsim/test_netns_devsim.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tools", "netns"), os.path.join(ROOT, "tools", "devsim")]
import fleet  # noqa: E402
import netns  # noqa: E402

WATCH = os.path.join(ROOT, "tests", "devsim", "zc_watch.py")
SCENARIOS = os.path.join(ROOT, "tools", "devsim", "scenarios")
TYPE = "._tesconnect._tcp.local."
LIMIT = 30.0  # upper bound for any one wait; a healthy run needs a fraction of it


class Watch:
    """zc_watch.py running in a namespace; events read with a deadline."""

    def __init__(self, ns):
        self.p = ns.popen(["/usr/bin/python3", WATCH], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, bufsize=1)
        self.events = []
        self.reader = fleet.LineReader(self.p.stdout)
        self.wait(lambda e: e["ev"] == "started")

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait(self, pred, limit=LIMIT):
        for e in self.events:
            if pred(e):
                return e
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.reader.readline(deadline - time.monotonic())
            except EOFError:
                raise AssertionError(f"zc_watch ended: {self.p.stderr.read()}")
            if line is None:
                break
            e = json.loads(line)
            self.events.append(e)
            if pred(e):
                return e
        raise AssertionError(f"no matching event within {limit} s; events: {self.events}")

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        for f in (self.p.stdin, self.p.stdout, self.p.stderr):
            f.close()


def names(doc):
    return {d["name"] + TYPE for d in doc["devices"]}


class NamespaceHelpers(unittest.TestCase):
    def listed(self):
        return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout

    def test_namespaces_reach_each_other_by_link_local_only_and_are_removed_afterwards(self):
        with netns.Network(count=2, ula=True) as net:
            a, b = net.ns
            a.add_addresses(["169.254.7.7", "fe80::7:7"])
            self.assertIn("169.254.7.7", a.addresses())
            self.assertIn("fe80::7:7", a.addresses())
            server = a.popen(["/usr/bin/python3", "-m", "http.server", "-b", "::", "8000"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                probe = ("import socket,sys,time\n"
                         "for t in sys.argv[1:]:\n"
                         "  for _ in range(200):\n"
                         "    try:\n"
                         "      socket.create_connection((t, 8000), 2).close(); break\n"
                         "    except OSError: time.sleep(0.05)\n"
                         "  else: sys.exit('unreachable '+t)\n"
                         "s=socket.socket(); s.settimeout(2)\n"
                         "sys.exit(0 if s.connect_ex(('192.0.2.1', 80)) != 0 else 'routed out')\n")
                r = b.run(["/usr/bin/python3", "-c", probe, "169.254.7.7", "fe80::7:7%eth0", a.ula],
                          capture_output=True, text=True, timeout=LIMIT)
                self.assertEqual(r.returncode, 0, r.stderr)
                routes = b.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout
                self.assertEqual(routes.strip(), "")
            finally:
                server.kill()
                server.wait()
            made = [net.hub] + [n.name for n in net.ns]
            for n in made:
                self.assertIn(n, self.listed())
        for n in made:
            self.assertNotIn(n, self.listed())

    def test_teardown_also_after_an_exception_and_kills_processes_inside(self):
        with self.assertRaises(RuntimeError):
            with netns.Network(count=1) as net:
                sleeper = net.ns[0].popen(["sleep", "600"])
                name = net.ns[0].name
                raise RuntimeError("test failure inside the block")
        self.assertNotIn(name, self.listed())
        self.assertIsNotNone(sleeper.wait(5))

    @unittest.skipUnless(os.geteuid() == 0 and os.environ.get("VE_LUNA_NETNS_USERNS") != "1", "needs root to drop to another user")
    def test_without_root_a_user_namespace_gives_the_same(self):
        script = ("import sys; sys.path.insert(0, %r); import netns\n"
                  "netns.require_privileges()\n"
                  "with netns.Network(count=2) as net:\n"
                  "    r = net.ns[1].run(['/usr/bin/python3', '-c', 'import socket; s=socket.socket(); s.settimeout(2); "
                  "print(s.connect_ex((\"%%s\", 9)))' %% net.ns[0].ipv4], capture_output=True, text=True)\n"
                  "    print('connect', r.stdout.strip())\n") % os.path.join(ROOT, "tools", "netns")
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
            f.write(script)
        self.addCleanup(os.unlink, f.name)
        os.chmod(f.name, 0o644)
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", f.name],
                           capture_output=True, text=True, timeout=LIMIT, cwd="/")
        if "unshare failed" in r.stderr or "Operation not permitted" in r.stderr:
            self.skipTest(f"user namespaces unavailable here: {r.stderr.strip()}")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("connect 111", r.stdout)  # refused: the peer is reachable, nothing listens


class Discovery(unittest.TestCase):
    """three.json in one namespace, python3-zeroconf in another."""

    def setUp(self):
        self.net = netns.Network(count=2)
        self.net.__enter__()
        self.addCleanup(self.net.close)
        with open(os.path.join(SCENARIOS, "three.json"), encoding="utf-8") as f:
            self.doc = json.load(f)
        # Short TTLs: what is cached can be checked against what the scenario set.
        self.doc["ttl"] = {"ptr": 30, "srv": 25, "txt": 20, "address": 15}
        self.doc["probe"] = False
        tmp = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        json.dump(self.doc, tmp)
        tmp.close()
        self.addCleanup(os.unlink, tmp.name)
        self.fleet = fleet.Fleet(self.net, tmp.name, first=0)
        self.fleet.__enter__()
        self.addCleanup(self.fleet.__exit__, None, None, None)
        self.watch = Watch(self.net.ns[1])
        self.addCleanup(self.watch.close)

    def added(self, name, pred=lambda e: True):
        return self.watch.wait(lambda e: e["ev"] in ("added", "updated") and e.get("name") == name and pred(e))

    def test_announced_devices_are_seen_with_their_exact_records(self):
        want = {
            "Stage Left Amp" + TYPE: ("amp-dual.local.", 80, ["169.254.1.1", "fe80::1:1"]),
            "Foyer Panel" + TYPE: ("panel-blank.local.", 8080, ["169.254.1.2"]),
            "Rack 2 Controller" + TYPE: ("ctrl-g1.local.", 80, ["169.254.1.3"]),
        }
        for name, (host, port, addrs) in want.items():
            e = self.added(name)
            self.assertEqual((e["host"], e["port"]), (host, port), name)
            self.assertEqual([a.split("%")[0] for a in e["addresses"]], sorted(addrs), name)
        panel = self.added("Foyer Panel" + TYPE)
        self.assertEqual(panel["txt"]["serial"], "")      # key with an empty value
        self.assertIsNone(panel["txt"]["api_version"])    # key without value
        self.assertEqual(panel["txt"]["vendor"], "")
        ctrl = self.added("Rack 2 Controller" + TYPE)
        self.assertNotIn("serial", ctrl["txt"])
        self.assertEqual(ctrl["txt"]["device_type"], "TesAmpControl")
        amp = self.added("Stage Left Amp" + TYPE)
        expected = self.doc["devices"][0]["txt"]
        self.assertEqual(amp["txt"], expected)

    def test_records_carry_the_scenario_ttls(self):
        name = "Foyer Panel" + TYPE
        self.added(name)
        self.watch.send("ttl " + name)
        ttl = self.watch.wait(lambda e: e["ev"] == "ttl")["records"]
        self.assertEqual(ttl.get("srv"), 25)
        self.assertEqual(ttl.get("txt"), 20)

    def test_leave_sends_goodbye_for_exactly_that_instance(self):
        for n in names(self.doc):
            self.added(n)
        r = self.fleet.ctl("panel-blank", {"cmd": "leave"})
        self.assertTrue(r["ok"], r)
        gone = self.watch.wait(lambda e: e["ev"] == "removed")
        self.assertEqual(gone["name"], "Foyer Panel" + TYPE)
        self.watch.send("fresh 3")
        fresh = self.watch.wait(lambda e: e["ev"] == "fresh")
        self.assertEqual(set(fresh["names"]), names(self.doc) - {"Foyer Panel" + TYPE})
        self.assertEqual([e["name"] for e in self.watch.events if e["ev"] == "removed"], ["Foyer Panel" + TYPE])
        # A device that left can come back. (A browser that saw the goodbye may take the new
        # announcement for a refresh of the record it is about to drop, so ask afresh.)
        self.assertTrue(self.fleet.ctl("panel-blank", {"cmd": "announce"})["ok"])
        self.watch.send("fresh 3")
        back = self.watch.wait(lambda e: e["ev"] == "fresh" and len(e["names"]) == 3)
        self.assertEqual(set(back["names"]), names(self.doc))

    def test_vanish_stops_answering_without_goodbye(self):
        for n in names(self.doc):
            self.added(n)
        self.assertTrue(self.fleet.ctl("ctrl-g1", {"cmd": "vanish"})["ok"])
        self.watch.send("fresh 3")
        fresh = self.watch.wait(lambda e: e["ev"] == "fresh")
        self.assertEqual(set(fresh["names"]), names(self.doc) - {"Rack 2 Controller" + TYPE})
        # The browser that knew it got no goodbye: still no removal after the fresh search.
        self.assertEqual([e for e in self.watch.events if e["ev"] == "removed"], [])
        # And it comes back when announced again.
        self.assertTrue(self.fleet.ctl("ctrl-g1", {"cmd": "announce"})["ok"])
        self.watch.send("fresh 3")
        back = self.watch.wait(lambda e: e["ev"] == "fresh" and "Rack 2 Controller" + TYPE in e["names"])
        self.assertEqual(set(back["names"]), names(self.doc))

    def test_reannouncement_with_new_port_and_txt_reaches_the_browser(self):
        name = "Stage Left Amp" + TYPE
        self.added(name)
        r = self.fleet.ctl("amp-dual", {"cmd": "announce", "port": 8088, "txt_merge": {"firmware_version": "1.5.0"}})
        self.assertTrue(r["ok"], r)
        e = self.added(name, lambda e: e["port"] == 8088 and e["txt"].get("firmware_version") == "1.5.0")
        self.assertEqual(e["host"], "amp-dual.local.")
        self.assertEqual(e["txt"]["serial"], "SL4700-0001")
        probe = ("import urllib.request,sys\n"
                 "print(urllib.request.urlopen('http://169.254.1.1:8088/', timeout=5).read().decode())\n"
                 "try:\n  urllib.request.urlopen('http://169.254.1.1:80/', timeout=5)\nexcept OSError: sys.exit(0)\n"
                 "sys.exit('old port still served')\n")
        out = self.net.ns[1].run(["/usr/bin/python3", "-c", probe], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Stage Left Amp", out.stdout)


class Fleet(unittest.TestCase):
    def test_a_fleet_over_several_namespaces_is_found_whole_from_another(self):
        path = os.path.join(SCENARIOS, "site60.json")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        groups = fleet.groups_of(doc)
        self.assertGreater(len(groups), 1)
        with netns.Network(count=len(groups) + 1) as net, fleet.Fleet(net, path, first=1) as fl:
            watch = Watch(net.ns[0])
            try:
                want = names(doc)
                seen = set()
                while seen != want:
                    e = watch.wait(lambda e: e["ev"] == "added" and e["name"] not in seen)
                    seen.add(e["name"])
                # Each device is announced with only its own addresses.
                by_name = {d["name"] + TYPE: d for d in doc["devices"]}
                for e in watch.events:
                    if e["ev"] == "added" and not e.get("unresolved"):
                        self.assertEqual([a.split("%")[0] for a in e["addresses"]],
                                         sorted(by_name[e["name"]]["addresses"]), e["name"])
                stats = fl.ctl_all({"cmd": "stats"})
                self.assertTrue(all(s["ok"] for s in stats.values()))
            finally:
                watch.close()


if __name__ == "__main__":
    netns.require_privileges()
    unittest.main(verbosity=2)
