#!/usr/bin/python3
"""Discovery figures, in network namespaces made here:
  1. first announcement of a device -> its MDNS_SCAN_ADD line (median of 20);
  2. time until all of 250 simulated devices (one namespace, 250 addresses) are reported,
     ve-luna-discover beside python3-zeroconf's ServiceBrowser in the same run, and ratio;
  3. CPU of an idle ve-luna-discover that knows the 250 devices, in % of one core;
  4. site scale, with the simulator's burst responder (one host holding every service, so
     a browse is answered by a burst of all of them): 1,000 devices already up, time to the
     last one beside python3-zeroconf on the same fleet; 2,000 devices, all reported; one
     new device among 1,000 known ones, its announcement -> its MDNS_SCAN_ADD;
  5. CPU of ve-luna-discover, knowing those 1,000, under a flood of 10,000 datagrams/s for
     10 s from a third namespace (the flood test's flooder), in % of one core;
  6. a responder we did not write: python3-zeroconf's AsyncZeroconf holding 1,000 services
     (zeroconf_responder.py), time to the last one beside python3-zeroconf's ServiceBrowser
     on it in the same run; the lag from the moment the last record an instance needs
     arrives (the kernel's stamp, wire_count.py) to its line, p99 over every round, with
     what went over the wire; then 2,000 services, all reported.

    bench/discovery/discovery_bench.py PATH/ve-luna-discover [IDLE_SECONDS]
    (DISCOVERY_ROUNDS: rounds of the 250-device race, default 9; SITE_ROUNDS: rounds of
    the 1,000-device race, default 5; DISCOVERY_ONLY=site: parts 4 and 5 alone,
    DISCOVERY_ONLY=zeroconf: part 6 alone)"""
import json
import os
import queue
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tools/netns"))
import netns  # noqa: E402

SIM = os.path.join(ROOT, "tools/devsim/devsim.js")
FLEET = 250
# Rounds of the 250-device race; the median of few runs is mostly the run-to-run noise.
ROUNDS = int(os.environ.get("DISCOVERY_ROUNDS", "9"))
SITE_ROUNDS = int(os.environ.get("SITE_ROUNDS", "5"))


def device(i, prefix="Bench Amp"):
    return {"id": f"d{i}", "name": f"{prefix} {i:03d}", "host": f"bench-{prefix[0].lower()}{i:03d}",
            "addresses": [f"169.254.{1 + i // 250}.{i % 250 + 1}"], "port": 80,
            "txt": {"vendor_id": "37", "software_id": "1", "serial": f"B{i:05d}", "firmware_version": "1.4.0"}}


def write_scenario(path, devices):
    with open(path, "w") as f:
        json.dump({"probe": False, "devices": devices}, f)


class Lines:
    def __init__(self, stream):
        self.q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put((time.time(), line))
        self.q.put((time.time(), None))

    def next(self, timeout):
        try:
            return self.q.get(timeout=timeout)
        except queue.Empty:
            return None, None


def start_sim(ns, scenario, record=None, responder="ciao"):
    argv = ["node", SIM, "--scenario", scenario, "--assign", "eth0", "--responder", responder]
    if record:
        argv += ["--record", record]
    sim = ns.popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = json.loads(sim.stdout.readline())
    assert ready.get("event") == "ready", ready
    return sim


def control(sim, cmd):
    sim.stdin.write(json.dumps(cmd) + "\n")
    sim.stdin.flush()
    reply = json.loads(sim.stdout.readline())
    assert reply.get("ok"), reply
    return reply


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()


def add_and_time(sim, lines, record, d):
    """Adds device `d` to the running simulator: ms from its announcement (the simulator's
    record) to its MDNS_SCAN_ADD line."""
    control(sim, {"cmd": "add", "device": d})
    name = d["name"] + "._tesconnect._tcp.local."
    while True:
        t, line = lines.next(10)
        assert line, f"{name} not reported"
        e = json.loads(line)
        if isinstance(e, dict) and e["name"] == name:
            break
    announced = None
    with open(record) as f:
        for r in f:
            r = json.loads(r)
            if r.get("type") == "announce" and r.get("device") == d["id"]:
                announced = r["t"] / 1000.0
    assert announced, f"no announce record for {d['id']}"
    return (t - announced) * 1000.0


def latency(sim_ns, app_ns, discover, tmp):
    scenario = os.path.join(tmp, "one.json")
    record = os.path.join(tmp, "one.jsonl")
    write_scenario(scenario, [device(0, "Resident")])
    sim = start_sim(sim_ns, scenario, record)
    disc = app_ns.popen([discover], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = Lines(disc.stdout)
    t, line = lines.next(15)  # the resident device: discovery is up
    assert line, "no first device"
    samples = []
    sim_ns.add_addresses([device(i)["addresses"][0] for i in range(1, 21)])
    for i in range(1, 21):
        samples.append(add_and_time(sim, lines, record, device(i, "Latency")))
        time.sleep(0.2)
    stop(disc)
    control(sim, {"cmd": "quit"})
    sim.wait(timeout=30)
    return samples


class Shortfall(AssertionError):
    def __init__(self, got, fleet, last):
        super().__init__(f"ve-luna-discover reported {got} of {fleet}")
        self.got, self.last = got, last


def time_ours(app_ns, discover, fleet=FLEET, seconds=120):
    """Seconds from the service's start (its first log line, written once the process
    runs, as the reference's clock starts once its imports are done) to the last add.
    The process comes back with its lines and each name's first report time (lower case)."""
    env = dict(os.environ, ZPR_LOG_LEVEL="debug")
    disc = app_ns.popen([discover], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    errors = Lines(disc.stderr)
    lines = Lines(disc.stdout)
    start, first = errors.next(30)
    assert first, "ve-luna-discover wrote no log"
    reported = {}
    t = start
    while len(reported) < fleet:
        at, line = lines.next(max(0.1, start + seconds - time.time()))
        if line is None:
            stop(disc)
            raise Shortfall(len(reported), fleet, t - start)
        e = json.loads(line)
        if isinstance(e, dict):
            reported.setdefault(e["name"].lower(), at)
            t = at
    disc.lines = lines
    disc.reported = reported
    return t - start, disc


def time_reference(app_ns, fleet=FLEET):
    # Debian's python3-zeroconf (0.47) sends its first query a few ms after it starts: its
    # 20-120 ms first-query delay is added in seconds to a clock in milliseconds.
    out = app_ns.run(["/usr/bin/python3", os.path.join(HERE, "zeroconf_browse.py"), str(fleet)],
                     capture_output=True, text=True, timeout=180)
    text = out.stdout.strip()
    if not text or text.startswith("timeout"):
        raise AssertionError(f"reference: {text} {out.stderr[-500:]}")
    return float(text)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def udp_drops(ns):
    out = ns.run(["cat", "/proc/net/snmp"], capture_output=True, text=True, check=True).stdout
    rows = [line.split()[1:] for line in out.splitlines() if line.startswith("Udp:")]
    return dict(zip(rows[0], map(int, rows[1])))["RcvbufErrors"]


def race(sim_ns, app_ns, discover, fleet, rounds):
    """ve-luna-discover and the reference in turns on the fleet that runs now: medians."""
    ours, ref = [], []
    drops0 = udp_drops(app_ns)
    for r in range(rounds):
        if r % 2:
            ref.append(time_reference(app_ns, fleet))
            time.sleep(3)
        t, disc = time_ours(app_ns, discover, fleet)
        ours.append(t)
        stop(disc)
        time.sleep(3)
        if r % 2 == 0:
            ref.append(time_reference(app_ns, fleet))
            time.sleep(3)
    return ours, ref, udp_drops(app_ns) - drops0


def flood_cpu(disc, flood_ns, rate=10000, seconds=10.0):
    """CPU share of one core that `disc` takes while the flooder sends (its first second,
    spent building packets, left out)."""
    flooder = os.path.join(ROOT, "tests/e2e/faults/mdns_flood.py")
    p = flood_ns.popen(["/usr/bin/python3", flooder, "--rate", str(rate), "--seconds", str(seconds)],
                       stdout=subprocess.PIPE, text=True)
    time.sleep(1.5)
    c0, w0 = cpu_seconds(disc.pid), time.monotonic()
    time.sleep(seconds - 1.0)
    c1, w1 = cpu_seconds(disc.pid), time.monotonic()
    out, _ = p.communicate(timeout=seconds + 60)
    stats = json.loads(out.strip().splitlines()[-1])
    return 100.0 * (c1 - c0) / (w1 - w0), stats


def site(sim_ns, app_ns, discover, tmp, flood_ns=None):
    big = 1000
    scenario = os.path.join(tmp, "site.json")
    record = os.path.join(tmp, "site.jsonl")
    write_scenario(scenario, [device(i, "Site Amp") for i in range(big)])
    sim = start_sim(sim_ns, scenario, record, responder="burst")
    time.sleep(3)  # the fleet's own announcements are over
    ours, ref, drops = race(sim_ns, app_ns, discover, big, SITE_ROUNDS)
    o, z = statistics.median(ours), statistics.median(ref)
    print(f"site: all {big} devices already up reported: ve-luna-discover {o:.3f} s (last one; target <= 1.0 s), "
          f"python3-zeroconf {z:.3f} s (medians of {SITE_ROUNDS}: {', '.join(f'{x:.3f}' for x in ours)} / "
          f"{', '.join(f'{x:.3f}' for x in ref)}); site ratio {o / z:.2f}x; target <= 1.0x; "
          f"{drops} datagrams dropped for a full receive buffer in the receiving namespace", flush=True)

    # One new device among the 1,000 known: a ve-luna-discover that has them all.
    _, disc = time_ours(app_ns, discover, big)
    lines = disc.lines
    time.sleep(2)
    samples = []
    sim_ns.add_addresses([device(big + i, "Site New")["addresses"][0] for i in range(10)])
    for i in range(10):
        samples.append(add_and_time(sim, lines, record, device(big + i, "Site New")))
        time.sleep(0.3)
    if flood_ns is not None:
        share, stats = flood_cpu(disc, flood_ns)
        print(f"flood: ve-luna-discover knowing {big} devices takes {share:.0f} % of one core while "
              f"{stats['rate']:.0f} datagrams/s arrive (half new valid names, half malformed); target < 50 %",
              flush=True)
    stop(disc)
    print(f"site: one new device among {big} known, announcement -> MDNS_SCAN_ADD: median "
          f"{statistics.median(samples):.1f} ms over {len(samples)} (max {max(samples):.1f}); target <= 150 ms",
          flush=True)
    control(sim, {"cmd": "quit"})
    sim.wait(timeout=30)
    time.sleep(2)  # the goodbyes have passed

    huge = 2000
    write_scenario(scenario, [device(i, "Site Amp") for i in range(huge)])
    sim = start_sim(sim_ns, scenario, responder="burst")
    time.sleep(3)
    drops0 = udp_drops(app_ns)
    got, t = count_ours(app_ns, discover, huge)
    print(f"site: {huge} devices already up: {got} of {huge} reported, the last after {t:.3f} s; "
          f"{udp_drops(app_ns) - drops0} datagrams dropped for a full receive buffer", flush=True)
    stop(sim)


def count_ours(app_ns, discover, fleet, seconds=20):
    """How many of `fleet` ve-luna-discover reports within `seconds`, and when the last came."""
    try:
        t, disc = time_ours(app_ns, discover, fleet, seconds)
        stop(disc)
        return fleet, t
    except Shortfall as e:
        return e.got, e.last


def timed_lines(fd, seconds):
    """The lines read from `fd` for `seconds`, each with the time its chunk was read: reads
    of whole chunks, so that this script's own pace (a line at a time, parsed between
    reads) does not delay the times."""
    chunks, end = [], time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            break
        chunks.append((time.time(), chunk))
    out, rest = [], b""
    for at, chunk in chunks:
        *full, rest = (rest + chunk).split(b"\n")
        out += [(at, line.decode()) for line in full if line]
    return out


def start_zeroconf(ns, count, prefix):
    r = ns.popen(["/usr/bin/python3", os.path.join(HERE, "zeroconf_responder.py"), str(count), prefix],
                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = json.loads(r.stdout.readline())
    assert ready.get("event") == "ready", ready
    return r


def quit_zeroconf(r):
    r.stdin.write("quit\n")
    r.stdin.flush()
    try:
        r.wait(timeout=60)
    except subprocess.TimeoutExpired:
        r.kill()


def zeroconf(sim_ns, app_ns, discover):
    """The rounds with python3-zeroconf as the responder."""
    big = 1000
    responder = start_zeroconf(sim_ns, big, "Zc Amp")
    own = netns.ns_primary(app_ns.index)[0]
    ours, ref, _ = race(sim_ns, app_ns, discover, big, SITE_ROUNDS)
    lags, wire = [], None
    # The lag in rounds of its own, without the debug log (3,000 lines more for this
    # script to read, whose reading delayed the lines it times).
    for r in range(3):
        sniff = app_ns.popen(["/usr/bin/python3", os.path.join(HERE, "wire_count.py"), "eth0", "5", own,
                              "_tesconnect._tcp.local."], stdout=subprocess.PIPE, text=True)
        assert json.loads(sniff.stdout.readline()).get("event") == "ready"
        disc = app_ns.popen([discover], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, ZPR_LOG_LEVEL="info"))
        reported = {}
        for at, line in timed_lines(disc.stdout.fileno(), 5.0):
            e = json.loads(line)
            if isinstance(e, dict):
                reported.setdefault(e["name"].lower(), at)
        stop(disc)
        seen = json.loads(sniff.communicate(timeout=30)[0].strip().splitlines()[-1])
        wire = seen["counts"]
        lags += [(at - seen["resolved"][name]) * 1000.0 for name, at in reported.items() if name in seen["resolved"]]
        time.sleep(3)
    o, z = statistics.median(ours), statistics.median(ref)
    print(f"zeroconf: all {big} services of one python3-zeroconf responder reported: ve-luna-discover {o:.3f} s "
          f"(last one; target <= 1.0 s), its ServiceBrowser {z:.3f} s (medians of {SITE_ROUNDS}: "
          f"{', '.join(f'{x:.3f}' for x in ours)} / {', '.join(f'{x:.3f}' for x in ref)}); "
          f"zeroconf ratio {o / z:.2f}x; target <= 1.0x", flush=True)
    lags.sort()
    p99 = lags[min(len(lags) - 1, int(len(lags) * 0.99))]
    print(f"zeroconf: last record on the wire -> MDNS_SCAN_ADD: p99 {p99:.1f} ms, median "
          f"{lags[len(lags) // 2]:.1f} ms, max {lags[-1]:.1f} ms over {len(lags)}; target <= 20 ms", flush=True)
    for key in sorted(wire):
        w = wire[key]
        print(f"zeroconf: wire, last round: {key}: {w['datagrams']} datagrams, {w['questions']} questions, "
              f"{w['answers']} answers, {w['additionals']} additionals, {w['tc']} with TC, "
              f"{w['first']:.3f}-{w['last']:.3f} s", flush=True)
    quit_zeroconf(responder)
    time.sleep(2)

    huge = 2000
    responder = start_zeroconf(sim_ns, huge, "Zc Big")
    got, t = count_ours(app_ns, discover, huge)
    print(f"zeroconf: {huge} services of one python3-zeroconf responder: {got} of {huge} reported, "
          f"the last after {t:.3f} s; target >= {huge}", flush=True)
    quit_zeroconf(responder)


def main():
    discover = os.path.abspath(sys.argv[1])
    idle_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    netns.require_privileges()
    with netns.Network(count=3) as net, tempfile.TemporaryDirectory() as tmp:
        sim_ns, app_ns, flood_ns = net.ns
        if os.environ.get("DISCOVERY_ONLY") == "site":
            site(sim_ns, app_ns, discover, tmp, flood_ns)
            return
        if os.environ.get("DISCOVERY_ONLY") == "zeroconf":
            zeroconf(sim_ns, app_ns, discover)
            return
        samples = latency(sim_ns, app_ns, discover, tmp)
        med = statistics.median(samples)
        print(f"first announcement -> MDNS_SCAN_ADD: median {med:.1f} ms over {len(samples)} "
              f"(min {min(samples):.1f}, max {max(samples):.1f}); target <= 150 ms", flush=True)

        scenario = os.path.join(tmp, "fleet.json")
        write_scenario(scenario, [device(i) for i in range(FLEET)])
        sim = start_sim(sim_ns, scenario)
        time.sleep(5)  # the fleet's own announcements are over: a browser arrives in a busy room
        ours, ref = [], []
        disc = None
        # Alternating which goes first; a pause between runs lets late answers to the
        # previous browser's queries pass, so neither profits from the other's.
        for r in range(ROUNDS):
            if r % 2:
                ref.append(time_reference(app_ns))
                time.sleep(3)
            t, disc = time_ours(app_ns, discover)
            ours.append(t)
            if r + 1 < ROUNDS:
                stop(disc)
                time.sleep(3)
            if r % 2 == 0:
                ref.append(time_reference(app_ns))
                time.sleep(3)
        o, z = statistics.median(ours), statistics.median(ref)
        print(f"all {FLEET} devices reported: ve-luna-discover {o:.3f} s, python3-zeroconf ServiceBrowser "
              f"{z:.3f} s (medians of {ROUNDS}: {', '.join(f'{x:.3f}' for x in ours)} / "
              f"{', '.join(f'{x:.3f}' for x in ref)}); ratio {o / z:.2f}x; target <= 1.0x", flush=True)

        time.sleep(2)
        c0, w0 = cpu_seconds(disc.pid), time.monotonic()
        time.sleep(idle_seconds)
        c1, w1 = cpu_seconds(disc.pid), time.monotonic()
        print(f"idle CPU with {FLEET} known devices: {100.0 * (c1 - c0) / (w1 - w0):.3f} % of one core "
              f"over {w1 - w0:.0f} s; target < 1 %", flush=True)
        stop(disc)
        stop(sim)
        time.sleep(2)
        site(sim_ns, app_ns, discover, tmp, flood_ns)
        time.sleep(2)
        zeroconf(sim_ns, app_ns, discover)


if __name__ == "__main__":
    main()
