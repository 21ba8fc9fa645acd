#!/usr/bin/python3
"""ve-luna-discover against the device simulator, each in its own network namespace,
with avahi-daemon running beside ve-luna-discover: exact entries for three devices (one
with IPv4 and IPv6), TXT values, a re-announcement on a new port, a goodbye and a device
that vanishes without one.

    tests/e2e/discovery/test_discovery.py build/ve-luna-discover
    tests/e2e/discovery/test_discovery.py tests/e2e/windows/wine-discover.sh build-windows/ve-luna-discover.exe

The second form runs the Windows build's tool under Wine; the entries must be the same.

Root (ip netns) or user namespaces; everything is torn down on leaving, also on failure."""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
sys.path.insert(0, os.path.join(ROOT, "tools/netns"))
import netns  # noqa: E402

TYPE = "._tesconnect._tcp.local."
AVAHI_CONF = """[server]
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-workstation=no
"""


class Lines:
    """Reads a process's standard output on a thread; each line with its arrival time."""

    def __init__(self, stream):
        self.q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put((time.monotonic(), line.rstrip("\r\n")))
        self.q.put((time.monotonic(), None))

    def next(self, deadline):
        try:
            return self.q.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None, None


def fail(msg):
    raise AssertionError(msg)


def read_until(lines, want, seconds, what):
    """Collects parsed lines until want(collected) holds; fails after `seconds`."""
    got = []
    deadline = time.monotonic() + seconds
    while not want(got):
        t, line = lines.next(deadline)
        if line is None:
            fail(f"{what}: not within {seconds} s; saw {got}")
        pairs = json.loads(line, object_pairs_hook=lambda p: p)
        got.append(pairs)
    return got


def as_entry(pairs):
    if not isinstance(pairs, list):
        return None
    keys = [k for k, _ in pairs]
    if keys != ["name", "host", "port", "addresses", "properties"]:
        fail(f"entry members out of order: {keys}")
    d = dict(pairs)
    d["properties"] = dict(d["properties"])
    return d


def adds(got):
    return [as_entry(g) for g in got if isinstance(g, list)]


def removes(got):
    return [g for g in got if isinstance(g, str)]


def control(sim, cmd):
    sim.stdin.write(json.dumps(cmd) + "\n")
    sim.stdin.flush()
    reply = json.loads(sim.stdout.readline())
    if not reply.get("ok"):
        fail(f"simulator refused {cmd}: {reply}")


def main():
    # The tool, or a command that runs it (its arguments follow).
    discover = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:]] or \
        [os.path.join(ROOT, "build/ve-luna-discover")]
    netns.require_privileges()
    with netns.Network(count=2) as net, tempfile.TemporaryDirectory() as tmp:
        sim_ns, app_ns = net.ns
        ifindex = int(app_ns.run(["ip", "-o", "link", "show", "dev", "eth0"], capture_output=True, text=True,
                                 check=True).stdout.split(":")[0])

        # The system responder first, so it holds port 5353 before we bind beside it.
        conf = os.path.join(tmp, "avahi.conf")
        with open(conf, "w") as f:
            f.write(AVAHI_CONF)
        avahi = app_ns.popen(["unshare", "-m", "sh", "-c",
                              "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                              f"exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f {conf}"],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "avahi.log"), "w"))
        deadline = time.monotonic() + 10
        while "5353" not in app_ns.run(["ss", "-uln"], capture_output=True, text=True).stdout:
            if avahi.poll() is not None or time.monotonic() > deadline:
                fail("avahi-daemon did not start: " + open(os.path.join(tmp, "avahi.log")).read())
            time.sleep(0.1)

        sim = sim_ns.popen(["node", os.path.join(ROOT, "tools/devsim/devsim.js"), "--scenario",
                            os.path.join(HERE, "scenario.json"), "--assign", "eth0"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(sim.stdout.readline())
        if ready.get("event") != "ready":
            fail(f"simulator: {ready}")

        env = dict(os.environ, ZPR_LOG_LEVEL="debug")
        log = open(os.path.join(tmp, "discover.log"), "w")
        disc = app_ns.popen(discover, stdout=subprocess.PIPE, stderr=log, text=True, env=env)
        lines = Lines(disc.stdout)

        # Three devices with their exact entries.
        got = read_until(lines, lambda g: len({e["name"] for e in adds(g)}) >= 3, 15, "three devices")
        by_name = {e["name"]: e for e in adds(got)}
        expected = {
            "Stage Left Amp" + TYPE: {
                "host": "amp-dual.local.", "port": 80,
                "addresses": sorted(["169.254.1.1", f"fe80::1:1%{ifindex}"]),
                "properties": {"vendor_id": "37", "software_id": "1", "serial": "SL4700-0001",
                               "firmware_version": "1.4.0", "empty": "", "flag": "", "raw": ""}},
            "Foyer Panel" + TYPE: {
                "host": "panel-blank.local.", "port": 8080, "addresses": ["169.254.1.2"],
                "properties": {"vendor_id": "37", "software_id": "10001", "serial": "", "firmware_version": "2.0.1"}},
            "Rack 2 Controller" + TYPE: {
                "host": "ctrl-g1.local.", "port": 80, "addresses": ["169.254.1.3"],
                "properties": {"vendor_id": "37", "software_id": "2", "device_class": "amp_g1"}},
        }
        if set(by_name) != set(expected):
            fail(f"instances: {sorted(by_name)}")
        for name, want in expected.items():
            e = by_name[name]
            have = {"host": e["host"], "port": e["port"], "addresses": sorted(e["addresses"]),
                    "properties": e["properties"]}
            if have != want:
                fail(f"{name}: {have} != {want}")

        # A new port: a second add with the new values.
        control(sim, {"cmd": "announce", "id": "panel", "port": 8081})
        got = read_until(lines, lambda g: any(e["port"] == 8081 for e in adds(g)), 10, "re-announcement")
        moved = [e for e in adds(got) if e["port"] == 8081][0]
        if moved["name"] != "Foyer Panel" + TYPE or moved["addresses"] != ["169.254.1.2"] or \
                moved["properties"] != expected["Foyer Panel" + TYPE]["properties"]:
            fail(f"re-announced entry: {moved}")
        if removes(got):
            fail(f"removed on re-announcement: {removes(got)}")

        # Goodbye: removed by exactly the name its add carried.
        control(sim, {"cmd": "leave", "id": "dual"})
        got = read_until(lines, lambda g: removes(g), 8, "goodbye")
        if removes(got) != ["Stage Left Amp" + TYPE]:
            fail(f"goodbye gave {removes(got)}")

        # Vanished without goodbye: removed once its 4 s records run out (nothing else
        # can remove it: no goodbye is sent).
        control(sim, {"cmd": "vanish", "id": "short"})
        got = read_until(lines, lambda g: removes(g), 15, "vanish")
        if removes(got) != ["Rack 2 Controller" + TYPE]:
            fail(f"vanish gave {removes(got)}")

        if avahi.poll() is not None:
            fail("avahi-daemon stopped during the test")
        if disc.poll() is not None:
            fail("ve-luna-discover ended: " + open(os.path.join(tmp, "discover.log")).read())
        disc.terminate()
        disc.wait(timeout=5)
        sim.terminate()
        print("discovery e2e: ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
