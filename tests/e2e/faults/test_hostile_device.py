#!/usr/bin/python3
"""A hostile device: the simulator announces an amplifier whose web page is hostile.html,
the user selects it, and the control view puts that page into its inline frame. The page
tries every way into the host from there; nothing of it reaches the host and nothing of
the host reaches it, while the application goes on working.

The test runs itself again inside the application's network namespace (WebKitWebDriver
listens there); the simulator runs in another one on the same bridge."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import faultlib
from faultlib import e2e

sys.path.insert(0, os.path.join(e2e.REPO, "tools", "netns"))
import netns  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
B = faultlib.OWN_IDS
DEVICE_URL = "http://169.254.1.1:80/"
SCENARIO = {
    "probe": False,
    "ttl": {"ptr": 120, "srv": 120, "txt": 120, "address": 120},
    "defaults": {"txt": {"vendor_id": "37"}},
    "devices": [{
        "id": "hostile", "name": "Hostile Amp", "host": "hostile-amp", "addresses": ["169.254.1.1"], "port": 80,
        "txt": {"software_id": "1", "model_id": "3", "model": "Solaridge Connect 4x700", "serial": "H-1",
                "firmware_version": "1.4.0"},
        "web_page": os.path.join(HERE, "hostile.html"),
    }],
}
JS_SELECT = """
const item = [...document.querySelectorAll('[data-test=group-amps] .c-device-item')]
  .find(e => e.textContent.includes('Hostile Amp'));
if (item) item.click();
return !!item;
"""


class HostileDeviceTest(unittest.TestCase):
    def test_a_hostile_device_page_in_the_control_view_reaches_nothing(self):
        with e2e.VeLuna(automation=True, start_timeout=60) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            d = app.driver
            top_url = d.execute_script("return location.href")
            faultlib.wait_until("the hostile amp in the list", lambda: d.execute_script(JS_SELECT), 60)
            faultlib.wait_until("its page in the inline frame", lambda: d.execute_script(
                "const f = document.querySelector('[data-test=device-frame]');"
                "return f && f.getAttribute('src')") == DEVICE_URL, 20)
            frame = d.find_element(By.CSS_SELECTOR, "[data-test=device-frame]")

            def report(done):
                d.switch_to.frame(frame)
                try:
                    r = d.execute_script("return window.__hostileReport || null")
                finally:
                    d.switch_to.default_content()
                return r if r and (r["done"] or not done) else None

            faultlib.wait_until("the hostile page to run", lambda: report(False), 20)
            self.assertEqual(faultlib.top_traffic(d, B + 1, "TOPLOG-device"), [(B + i, True) for i in range(1, 5)])
            found = faultlib.wait_until("the hostile page's report", lambda: report(True), 20)
            app.wait_for_log("TOPLOG-device", timeout=10)
            time.sleep(1.0)
            faultlib.check_hostile_report(self, found, app.log_text() + app.stdout())

            self.assertEqual(d.execute_script("return location.href"), top_url)
            self.assertEqual(d.execute_script(
                "return document.querySelector('[data-test=device-frame]').getAttribute('src')"), DEVICE_URL)
            self.assertTrue(app.running())
            answer = faultlib.version_call(d, B + 10)
            self.assertEqual(len(answer), 1)
            self.assertTrue(answer[0]["ok"], answer)


def main():
    if os.environ.get("VE_LUNA_FAULTS_INSIDE"):
        unittest.main(verbosity=2)
        return
    netns.require_privileges()
    work = tempfile.mkdtemp(prefix="ve-luna-hostile-")
    scenario = os.path.join(work, "scenario.json")
    with open(scenario, "w") as f:
        json.dump(SCENARIO, f)
    status = 1
    with netns.Network(count=2) as net:
        sim_ns, app_ns = net.ns
        sim = sim_ns.popen(["node", os.path.join(e2e.REPO, "tools", "devsim", "devsim.js"), "--scenario", scenario,
                            "--assign", sim_ns.dev], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(sim.stdout.readline())
            if ready.get("event") != "ready":
                raise AssertionError(f"devsim: {ready}")
            env = dict(os.environ, VE_LUNA_FAULTS_INSIDE="1")
            status = app_ns.run(["/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:],
                                env=env, timeout=240).returncode
        finally:
            sim.kill()
            sim.wait()
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
