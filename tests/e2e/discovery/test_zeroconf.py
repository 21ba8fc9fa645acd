#!/usr/bin/python3
"""ve-luna-discover against responders we did not write, each side in its own network
namespace: python3-zeroconf's AsyncZeroconf holding 40 services (exact entries for each,
a removal by the library's goodbye), and, with --manual-devices, a device asked by
address whose host name a DNS server in the simulator's namespace answers, while the
lookup of another listed host name never gets an answer (the round goes on without it).

    tests/e2e/discovery/test_zeroconf.py build/ve-luna-discover

Root (ip netns) or user namespaces; everything is torn down on leaving, also on failure."""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
sys.path.insert(0, os.path.join(ROOT, "tools/netns"))
sys.path.insert(0, HERE)
import netns  # noqa: E402
from test_discovery import Lines, adds, fail, read_until, removes  # noqa: E402

TYPE = "._tesconnect._tcp.local."
COUNT = 40
FAR = "Far Amp" + TYPE


def main():
    try:
        run()
    except AssertionError:
        sys.stderr.write(LOG[0][-4000:] if LOG else "")  # the tool's log, when a step kept it
        raise


LOG = []


def run():
    discover = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/ve-luna-discover")
    netns.require_privileges()
    with netns.Network(count=2) as net, tempfile.TemporaryDirectory() as tmp:
        sim_ns, app_ns = net.ns
        sim_ip = netns.ns_primary(sim_ns.index)[0]
        far_address = "169.254.9.9"
        responder = sim_ns.popen(["/usr/bin/python3", os.path.join(ROOT, "bench/discovery/zeroconf_responder.py"),
                                  str(COUNT), "Zc Amp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        peers = sim_ns.popen(["/usr/bin/python3", os.path.join(HERE, "unicast_peers.py"), sim_ip,
                              "--name", f"far.test={sim_ip}", "--silent", "dead.test", "--legacy-port", "5399",
                              "--instance", "Far Amp", "--host", "far-amp.local.", "--address", far_address],
                             stdout=subprocess.PIPE, text=True)
        for p, what in ((responder, "python3-zeroconf responder"), (peers, "unicast peers")):
            ready = json.loads(p.stdout.readline() or "{}")
            if ready.get("event") != "ready":
                fail(f"{what}: {ready}")

        # The host names go to the DNS server beside the peers (a resolver file of this
        # run's own, bound over the system's in a mount namespace); "dead.test" sorts
        # first, so its unanswered lookup comes before the far device's in each round.
        resolv = os.path.join(tmp, "resolv.conf")
        with open(resolv, "w") as f:
            f.write(f"nameserver {sim_ip}\noptions timeout:5 attempts:3\n")
        manual = os.path.join(tmp, "manual-devices")
        with open(manual, "w") as f:
            json.dump(["dead.test:5399", "far.test:5399"], f)
        env = dict(os.environ, ZPR_LOG_LEVEL="debug", VE_LUNA_TEST_ADDRESS_ROUND_MS="3000")
        log = open(os.path.join(tmp, "discover.log"), "w")
        disc = app_ns.popen(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv,
                             discover, f"--manual-devices={manual}"], stdout=subprocess.PIPE, stderr=log, text=True,
                            env=env)
        lines = Lines(disc.stdout)
        started = time.monotonic()

        names = {f"Zc Amp {i:04d}" + TYPE for i in range(COUNT)}
        got = read_until(lines, lambda g: names <= {e["name"] for e in adds(g)}, 15, f"all {COUNT} services")
        for e in adds(got):
            if e["name"] not in names:
                continue
            i = int(e["name"].split()[2].split(".")[0])
            want = {"host": f"zc-amp-{i:04d}.local.", "port": 80, "addresses": [f"169.254.1.{i + 1}"],
                    "properties": {"vendor_id": "37", "software_id": "1", "serial": f"Z{i:05d}",
                                   "firmware_version": "1.4.0"}}
            have = {k: e[k] for k in want}
            if have != want:
                fail(f"{e['name']}: {have} != {want}")

        # The far device, by address through a name the DNS server answers, though the
        # lookup before it in the round waits on a server that never answers.
        try:
            got += read_until(lines, lambda g: any(e["name"] == FAR for e in adds(g)), 12, "the far device by address")
        except AssertionError:
            log.flush()
            LOG.append(open(os.path.join(tmp, "discover.log")).read())
            raise
        far = [e for e in adds(got) if e["name"] == FAR][-1]
        if far["host"] != "far-amp.local." or far["addresses"] != [far_address] or far["port"] != 80 or \
                far["properties"] != {"vendor_id": "37", "software_id": "1", "serial": "FAR-01"}:
            fail(f"far device: {far}")
        print(f"far device after {time.monotonic() - started:.1f} s", flush=True)

        # A service the library unregisters: removed by exactly its name.
        responder.stdin.write("remove 7\n")
        responder.stdin.flush()
        if not json.loads(responder.stdout.readline()).get("ok"):
            fail("the responder did not remove service 7")
        got = read_until(lines, lambda g: "Zc Amp 0007" + TYPE in removes(g), 10, "the goodbye")
        if [r for r in removes(got) if r != "Zc Amp 0007" + TYPE]:
            fail(f"removed besides: {removes(got)}")

        if disc.poll() is not None:
            fail("ve-luna-discover ended: " + open(os.path.join(tmp, "discover.log")).read())
        disc.terminate()
        disc.wait(timeout=5)
        log.close()
        text = open(os.path.join(tmp, "discover.log")).read()
        if "dead.test:5399: no address to ask: the name lookup took longer than" not in text:
            fail("no sign of the unanswered lookup's deadline in the log:\n" + text[-3000:])
        responder.stdin.write("quit\n")
        responder.stdin.flush()
        responder.wait(timeout=30)
        peers.kill()
        print("zeroconf e2e: ok")


if __name__ == "__main__":
    main()
