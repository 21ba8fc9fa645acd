#!/usr/bin/python3
"""The application against one python3-zeroconf responder holding N services (default
2,000), in network namespaces made here: seconds from the application's process start
(the kernel's start time of the ve-luna process, so the window's start counts) until the
page's store holds all N devices. Prints one line; needs the UI build (build/ve-luna),
Xvfb and WebKitWebDriver.

    bench/discovery/app_store.py [BUILD_DIR] [N]"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(ROOT, "tools", "netns"))
import netns  # noqa: E402

COUNT = "return document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app').devices.length"


def boottime():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def started_at(exe):
    """The boot-time seconds at which the newest process running `exe` started."""
    tick = os.sysconf("SC_CLK_TCK")
    best = None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != exe:
                continue
            with open(f"/proc/{pid}/stat") as f:
                start = int(f.read().rsplit(")", 1)[1].split()[19]) / tick
        except OSError:
            continue
        best = start if best is None else max(best, start)
    return best


def inner(build, n):
    import veluna_e2e as e2e
    exe = os.path.realpath(os.path.join(build, "ve-luna"))
    with e2e.VeLuna(exe=exe, automation=True, start_timeout=60, env={"ZPR_LOG_LEVEL": "info"}) as app:
        start = started_at(exe)
        got, at, first = 0, None, None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                got = app.driver.execute_script(COUNT)
            except Exception:  # the page is not up yet
                got = 0
            if got and first is None:
                first = boottime()
            if got >= n:
                at = boottime()
                break
            time.sleep(0.02)
        if at is None:
            print(f"app: {got} of {n} python3-zeroconf services in the store after 60 s; target <= 4 s", flush=True)
            return 1
        print(f"app: all {n} services of one python3-zeroconf responder in the store {at - start:.2f} s after the "
              f"process started (window start included; the first after {first - start:.2f} s); target <= 4 s",
              flush=True)
        return 0


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].isdigit() else
                            os.path.join(ROOT, "build"))
    n = int(sys.argv[-1]) if sys.argv[-1].isdigit() else 2000
    if os.environ.get("VE_LUNA_APP_STORE_INNER"):
        sys.exit(inner(build, n))
    netns.require_privileges()
    with netns.Network(count=2) as net:
        sim_ns, app_ns = net.ns
        r = sim_ns.popen(["/usr/bin/python3", os.path.join(HERE, "zeroconf_responder.py"), str(n), "App Amp"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(r.stdout.readline())
        assert ready.get("event") == "ready", ready
        env = dict(os.environ, VE_LUNA_APP_STORE_INNER="1")
        rc = app_ns.run(["/usr/bin/python3", os.path.abspath(__file__), build, str(n)], env=env, timeout=300).returncode
        r.stdin.write("quit\n")
        r.stdin.flush()
        r.wait(timeout=60)
        sys.exit(rc)


if __name__ == "__main__":
    main()
