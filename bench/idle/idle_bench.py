#!/usr/bin/python3
"""CPU of the whole application at rest: ve-luna and every process it started (WebKit's
web and network processes), read from /proc, with 250 simulated devices listed and the
window left alone for 30 s. Reference in the same run: the same application with no
device at all, over the same time. Network namespaces made here: the simulated fleet in
one, the application (under its own Xvfb, fresh HOME) in the other.

    bench/idle/idle_bench.py PATH/ve-luna [IDLE_SECONDS]

Target: at most TARGET times the CPU of the application with no device."""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tools/netns"))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e/lib"))
sys.path.insert(0, os.path.join(ROOT, "bench/discovery"))
import netns  # noqa: E402
import veluna_e2e as e2e  # noqa: E402
from discovery_bench import FLEET, device, start_sim, stop, write_scenario  # noqa: E402

SETTLE = 5.0  # after the last device is listed: its paint and the page's own start are over
TARGET = 2.0  # times the run with no device


def thread_ns(pid):
    """{tid: CPU nanoseconds} of the process's threads now (/proc/PID/task/TID/schedstat, whose
    first field is the time on a CPU; clock ticks would be too coarse for the fractions of a
    per cent compared here); {} once it is gone."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[int(tid)] = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def processes(pid):
    return [pid] + e2e._descendants(pid)


def idle_share(pid, seconds):
    """% of one core over `seconds`, summed over the threads of the process and its
    descendants (threads that start meanwhile count from zero, those that end count up to
    their last reading), and the share of each process by name."""
    def sample():
        return {(p, t): ns for p in processes(pid) for t, ns in thread_ns(p).items()}
    start = sample()
    last = dict(start)
    names = {p: name_of(p) for p, _ in start}
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        time.sleep(min(0.5, max(0.0, seconds - (time.monotonic() - t0))))
        for key, ns in sample().items():
            last[key] = ns
            names.setdefault(key[0], name_of(key[0]))
    wall = time.monotonic() - t0
    each = {}
    for key, ns in last.items():
        used = ns - start.get(key, 0)
        each[names[key[0]]] = each.get(names[key[0]], 0.0) + 100.0 * used / 1e9 / wall
    return sum(each.values()), each, wall


def inside(exe, want, seconds):
    """In the application's namespace: start it, wait until `want` devices are listed, rest."""
    with e2e.VeLuna(exe=exe) as app:
        app.wait_for_log(e2e.APP_STARTED, timeout=60)
        deadline = time.monotonic() + 180
        listed = set()
        while len(listed) < want:
            if time.monotonic() > deadline:
                raise e2e.HarnessError(f"{len(listed)} of {want} devices listed")
            listed = {line.split("Add Device: ", 1)[1].strip() for line in app.log_text().splitlines()
                      if "Add Device: " in line}
            time.sleep(0.2)
        time.sleep(SETTLE)
        total, each, wall = idle_share(app.app_pid(), seconds)
        print(json.dumps({"listed": len(listed), "total": total, "each": each, "wall": wall}), flush=True)


def run_inside(ns, exe, want, seconds):
    r = ns.run(["/usr/bin/python3", os.path.abspath(__file__), exe, str(seconds), "--inside", str(want)],
               capture_output=True, text=True, timeout=seconds + 300)
    lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
    if r.returncode != 0 or not lines:
        sys.exit(f"idle bench failed ({r.returncode}):\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return json.loads(lines[-1])


def shown(r):
    return ", ".join(f"{name} {share:.3f} %" for name, share in sorted(r["each"].items()))


def main():
    exe = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    if len(sys.argv) > 4 and sys.argv[3] == "--inside":
        inside(exe, int(sys.argv[4]), seconds)
        return
    netns.require_privileges()
    with netns.Network(count=2) as net:
        sim_ns, app_ns = net.ns
        empty = run_inside(app_ns, exe, 0, seconds)
        scenario = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"veluna-idle-{os.getpid()}.json")
        write_scenario(scenario, [device(i) for i in range(FLEET)])
        try:
            sim = start_sim(sim_ns, scenario)
            try:
                full = run_inside(app_ns, exe, FLEET, seconds)
            finally:
                stop(sim)
        finally:
            os.unlink(scenario)
    print(f"reference, no device listed: {empty['total']:.3f} % of one core over {empty['wall']:.0f} s ({shown(empty)})")
    print(f"idle CPU of the application with {full['listed']} devices listed, all processes: {full['total']:.3f} % "
          f"of one core over {full['wall']:.0f} s ({shown(full)})")
    print(f"ratio {full['listed']} devices/no device: {full['total'] / max(empty['total'], 1e-9):.2f} (target <= {TARGET:g})")


if __name__ == "__main__":
    main()
