#!/usr/bin/python3
"""Start-up time and memory of the application beside a bare web view window.

Per run, each program starts with a fresh HOME under the same Xvfb:
  ours: process start -> "[webview::unknown][INFO] App Started" in the log file
  bare: a bare web view loading the same page (the build's ui-dist folder) from a plain
        local HTTP server: process start -> the page's own "App Started" record (seen
        as the page sends it), and process start -> the load-finished event
then, after the page has settled, PSS summed over the process and WebKit's child
processes. Prints the medians and the ratios ours/bare, with the spread: the quartiles of each side and of
the ratios of the pairs of runs (each pair ran one after the other, under the same load).
Then the engine settings one at a time (platform/gtk/EngineSettings.h): the bare web view
with only that setting, beside the bare web view with none, PSS and start-up of each, so
the log shows what each one does ("kept": the application's set).

usage: startup_bench.py BUILD_DIR [RUNS [SETTING_RUNS]]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lib"))
import veluna_e2e as e2e  # noqa: E402

SETTLE = 1.5  # seconds after load before memory is read
TIMEOUT = 60


def pss_kib(pid):
    """PSS in KiB: summed over the process and its descendants (WebKit's), of the process
    alone, and the anonymous part of the sum (memory of these processes' own; the rest,
    mapped files, is shared with whatever else maps them, so it varies with the machine)."""
    total = own = anon = 0
    for p in [pid] + e2e._descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        kib = int(line.split()[1])
                        total += kib
                        own = kib if p == pid else own
                    elif line.startswith("Pss_Anon:"):
                        anon += int(line.split()[1])
        except OSError:
            pass
    return total, own, anon


def environment(home, display):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZPR_", "XDG_", "WAYLAND_", "WEBKIT_INSPECTOR")) and k != "VE_LUNA_AUTOMATION"}
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": os.path.join(home, "run"), "DISPLAY": display, "GDK_BACKEND": "x11",
                "NO_AT_BRIDGE": "1"})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def wait_until(done, proc, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if done():
            return time.monotonic()
        if proc.poll() is not None:
            raise RuntimeError(f"{what}: the process ended early")
        time.sleep(0.002)
    raise RuntimeError(f"{what}: timed out")


def run_ours(exe, display):
    home = tempfile.mkdtemp(prefix="veluna-bench-")
    log = os.path.join(home, ".config", e2e.IDENTIFIER, "logs", "VE-LUNA.log")

    def started():
        try:
            with open(log, "rb") as f:
                return e2e.APP_STARTED.encode() in f.read()
        except FileNotFoundError:
            return False

    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=environment(home, display), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        t1 = wait_until(started, proc, "ve-luna")
        time.sleep(SETTLE)
        total, own, anon = pss_kib(proc.pid)
        return t1 - t0, total, own, anon
    finally:
        e2e._kill_group(proc)
        shutil.rmtree(home, ignore_errors=True)


def run_bare(bare, url, display, settings=()):
    home = tempfile.mkdtemp(prefix="veluna-bench-")
    t0 = time.monotonic()
    proc = subprocess.Popen([bare, url, *settings], env=environment(home, display), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        seen = bytearray()
        marks = {}

        def mark(word):
            chunk = proc.stdout.read()
            if chunk:
                seen.extend(chunk)
            for w in (b"loaded", b"started"):
                if w in seen and w not in marks:
                    marks[w] = time.monotonic()
            return word in marks

        wait_until(lambda: mark(b"started") and mark(b"loaded"), proc, "bare web view")
        time.sleep(SETTLE)
        total, own, anon = pss_kib(proc.pid)
        return marks[b"started"] - t0, total, marks[b"loaded"] - t0, own, anon
    finally:
        e2e._kill_group(proc)
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.REPO, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    setting_runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    exe = os.path.join(build, "ve-luna")
    bare = os.path.join(build, "bench", "bench_startup_bare")
    dist = os.path.join(build, "ui-dist")
    if not os.path.isfile(os.path.join(dist, "index.html")):
        sys.exit(f"no page build in {dist}: configure {build} with -DVE_LUNA_UI=ON and build it")
    xvfb = e2e.Xvfb()
    port = e2e.free_tcp_port()
    server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", str(port)],
                              cwd=dist, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        url = f"http://127.0.0.1:{port}/"
        deadline = time.monotonic() + 10
        while e2e.http_get("127.0.0.1", port, "/", timeout=1) is None:
            if time.monotonic() > deadline:
                sys.exit("the reference HTTP server did not start")
            time.sleep(0.05)
        # One unmeasured start of each warms the system's file cache alike.
        run_ours(exe, xvfb.display)
        run_bare(bare, url, xvfb.display)
        ours, ref = [], []
        for _ in range(runs):
            ours.append(run_ours(exe, xvfb.display))
            ref.append(run_bare(bare, url, xvfb.display))
        names = setting_names(bare)
        variants = {name: [] for name in [""] + names + ["kept"]}
        for _ in range(setting_runs):
            for name, samples in variants.items():
                samples.append(run_bare(bare, url, xvfb.display, [name] if name else []))
    finally:
        e2e._kill_group(server)
        xvfb.stop()

    def med(samples, i):
        return statistics.median(s[i] for s in samples)

    t_ours, t_ref = med(ours, 0), med(ref, 0)
    m_ours, m_ref = med(ours, 1), med(ref, 1)
    print(f"start-up benchmark, {runs} runs each, medians")
    print(f"  process start to the page's \"App Started\":  ve-luna {t_ours * 1000:5.0f} ms"
          f"   bare web view {t_ref * 1000:5.0f} ms   ratio {t_ours / t_ref:.2f} (target <= 1.00)")
    print(f"  bare web view to its load-finished event:  {med(ref, 2) * 1000:5.0f} ms")
    print(f"  PSS after load, process + WebKit children: ve-luna {m_ours / 1024:5.1f} MB"
          f"   bare web view {m_ref / 1024:5.1f} MB   ratio {m_ours / m_ref:.2f} (target <= 0.85)")
    print(f"  PSS after load, host process alone:          ve-luna {med(ours, 2) / 1024:5.1f} MB"
          f"   bare web view {med(ref, 3) / 1024:5.1f} MB")
    print(f"  anonymous part of that PSS (all processes):  ve-luna {med(ours, 3) / 1024:5.1f} MB"
          f"   bare web view {med(ref, 4) / 1024:5.1f} MB   ratio {med(ours, 3) / med(ref, 4):.2f}")
    # The runs alternate, so each pair saw the same load: the pairs' ratios show the noise.
    pairs = [o[0] / r[0] for o, r in zip(ours, ref)]
    print(f"  spread of start-up: ve-luna {spread(s[0] * 1000 for s in ours)} ms, bare web view"
          f" {spread(s[0] * 1000 for s in ref)} ms; ratio of each pair of runs: median {statistics.median(pairs):.2f},"
          f" {spread(pairs, '.2f')}")
    print("  runs (ms): ve-luna " + " ".join(f"{s[0] * 1000:.0f}" for s in ours)
          + " | bare " + " ".join(f"{s[0] * 1000:.0f}" for s in ref))

    if not setting_runs:
        return
    print(f"engine settings, each alone on the bare web view, {setting_runs} runs each, medians"
          " (\"kept\": the application's set):")
    base = variants[""]
    print(f"  {'(none: WebKit defaults)':30s} PSS {med(base, 1) / 1024:6.1f} MB        anonymous {med(base, 4) / 1024:6.1f} MB"
          f"         start-up {med(base, 0) * 1000:5.0f} ms")
    for name in names + ["kept"]:
        v = variants[name]
        mark = "  [kept]" if name in kept else ""
        print(f"  {name:30s} PSS {med(v, 1) / 1024:6.1f} MB {med(v, 1) / med(base, 1):4.2f}x"
              f"  anonymous {med(v, 4) / 1024:6.1f} MB {med(v, 4) / med(base, 4):4.2f}x"
              f"  start-up {med(v, 0) * 1000:5.0f} ms {med(v, 0) / med(base, 0):4.2f}x{mark}")


def spread(values, fmt=".0f"):
    """Quartiles and extremes of the samples: "p25-p75 a-b, min-max c-d"."""
    v = sorted(values)
    if len(v) < 2:
        return "one sample"
    q = statistics.quantiles(v, n=4, method="inclusive")
    return f"p25-p75 {q[0]:{fmt}}-{q[2]:{fmt}}, min-max {v[0]:{fmt}}-{v[-1]:{fmt}}"


def setting_names(bare):
    """The engine settings the reference knows, from its --list."""
    out = subprocess.run([bare, "--list"], capture_output=True, text=True, check=True).stdout.split()
    kept.update(n[:-1] for n in out if n.endswith("*"))
    return [n.rstrip("*") for n in out]


kept = set()

if __name__ == "__main__":
    main()
