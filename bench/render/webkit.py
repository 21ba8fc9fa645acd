#!/usr/bin/python3
"""Render timings in the application's own window (WebKitGTK under Xvfb): the registry
filled with N devices (default 500), both views entered, one progress report applied.
The application runs in a network namespace of its own, so its discovery sees nothing.

    /usr/bin/python3 bench/render/webkit.py [N]      (VE_LUNA_EXE, default build/ve-luna)

Judged against the references built in the same page: the first entry to the update view
(its module's load included) against a plain N-row table made with DOM calls, and one
progress report against one plain text change.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(REPO, "tools", "netns"))
import veluna_e2e as e2e  # noqa: E402
import netns  # noqa: E402

# The view draws only the rows in and near the visible part, the plain table all N of them;
# fetching the view's module on its first entry takes about a millisecond of that (see the
# "fetched" split). So its first entry must be no slower than the plain table.
FIRST_TARGET = 1.0
# One progress report changes two things (the percentage and the bar's width), each no
# dearer than a plain text change, and goes through the store's reactivity, which may cost
# as much again.
PROGRESS_TARGET = 4.0


def inside(n):
    with open(os.path.join(HERE, "inWindow.js")) as f:
        script = f.read()
    # Painted as users run it (no screenshot is taken here).
    with e2e.VeLuna(automation=True, start_timeout=120, env={"VE_LUNA_AUTOMATION_SCREENSHOTS": "0"}) as app:
        app.wait_for_log(e2e.APP_STARTED, timeout=60)
        result = app.driver.execute_async_script(script, n)
    print(json.dumps(result))


def report(r):
    if "error" in r:
        sys.exit("bench failed in the page: " + r["error"])
    print(f"devices: {r['devices']} (WebKitGTK window under Xvfb)")
    print(f"reference: plain {r['devices']}-row table {r['referenceTableMs']:.1f} ms, "
          f"plain text change {r['referenceTextMs']:.3f} ms")
    print(f"update view, first entry (module load included): {r['updateFirstMs']:.1f} ms")
    print(f"update view, re-entry: {r['updateMs']:.1f} ms  (x{r['updateMs'] / r['referenceTableMs']:.1f} reference table)")
    print(f"control view, re-entry: {r['controlMs']:.1f} ms  (x{r['controlMs'] / r['referenceTableMs']:.1f} reference table)")
    print(f"one progress report: mean {r['progressMeanMs']:.2f} ms, max {r['progressMaxMs']:.2f} ms  "
          f"(x{r['progressMeanMs'] / max(r['referenceTextMs'], 0.001):.1f} reference text change)")
    print(f"ratio first entry/plain table: {r['updateFirstMs'] / r['referenceTableMs']:.2f} "
          f"(target <= {FIRST_TARGET:g})")
    print(f"ratio progress report/plain text change: {r['progressMeanMs'] / max(r['referenceTextMs'], 0.001):.2f} "
          f"(target <= {PROGRESS_TARGET:g})")
    for line in r.get("splits", []):
        print(f"  split: {line}")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    if os.environ.get("VE_LUNA_BENCH_INSIDE"):
        inside(n)
        return
    netns.require_privileges()
    with netns.Network(count=1) as net:
        r = net.ns[0].run(["/usr/bin/python3", os.path.abspath(__file__), str(n)],
                          env=dict(os.environ, VE_LUNA_BENCH_INSIDE="1"), capture_output=True, text=True, timeout=280)
    lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
    if r.returncode != 0 or not lines:
        sys.exit(f"bench failed ({r.returncode}):\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    report(json.loads(lines[-1]))


if __name__ == "__main__":
    main()
