#!/usr/bin/python3
"""Update All through the real window against simulated devices that behave as real ones do
after taking firmware: they restart and come back with the offered version, one comes back
with its old version, one never comes back; a first-generation controller does not answer
its status query and so has no known version. While the first batch runs, "Update All" is
clicked again and one device of the second batch is started by its own button.

Checked against what the simulator received: every eligible device exactly one transfer of
the right image, the controller none; and in the window: "confirmed", "mismatch" with its
warning, "no answer" for the device that stayed away (the wait shortened to 20 s), and the
warning of the unknown version. A screenshot of the update view goes to
$VE_LUNA_E2E_OUT/update-check.png.

    /usr/bin/python3 tests/e2e/test_update_check.py

The script sets up two network namespaces and the simulator (tools/devsim/fleet.py), then
runs itself again inside the application's namespace for the checks.
"""

import hashlib
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
import veluna_e2e as e2e  # noqa: E402
import fleet_test  # noqa: E402

sys.path[:0] = [os.path.join(e2e.REPO, "tools", "netns"), os.path.join(e2e.REPO, "tools", "devsim")]
import records  # noqa: E402

IMAGE = os.path.join(e2e.REPO, "resources", "firmware", "TessalySolConnect-1.7.0.bin")
NO_ANSWER_MS = 20000


def device(i, host, name, **extra):
    txt = {"vendor_id": "37", "software_id": "2", "model_id": "1001", "model": "Solaridge Connect 4x700",
           "serial": f"TC-{i:04d}", "firmware_version": "1.6.3", "device_class": "amp", "device_type": "TesAmp"}
    txt.update(extra.pop("txt", {}))
    return {"id": host, "name": name, "host": host, "addresses": [f"169.254.50.{i}"], "port": 80, "txt": txt, **extra}


def scenario():
    # Answers come 3 s after the body, so that the first batch runs long enough to act during it.
    devs = [device(i, f"amp-{i:02d}", f"Amp {i:02d}", after_upload="restart") for i in range(1, 20)]
    devs += [
        device(20, "chk-confirmed", "Check Confirmed", after_upload="restart"),
        device(21, "chk-mismatch", "Check Mismatch", after_upload="restart_old"),
        device(22, "chk-gone", "Check Gone", after_upload="gone"),
        # Announces no version and closes its status WebSocket at once.
        device(23, "chk-g1", "Check Controller", ws="close", firmware="1.6.0",
               txt={"firmware_version": None, "device_class": "amp_g1", "device_type": "TesAmpControl",
                    "model": "TesAmp Controller", "model_id": "2001"}),
    ]
    for d in devs:
        if d["txt"].get("firmware_version") is None:
            del d["txt"]["firmware_version"]
    return {"probe": False, "defaults": {"reply_delay_ms": 3000, "restart_ms": 1500}, "devices": devs}


ELIGIBLE = {f"amp-{i:02d}" for i in range(1, 20)} | {"chk-confirmed", "chk-mismatch", "chk-gone"}
STATES = {**{i: "confirmed" for i in ELIGIBLE}, "chk-mismatch": "mismatch", "chk-gone": "no answer"}

STORE = "const s = document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app');"
JS_STATE = STORE + """
return {
  devices: s.devices.map(d => ({id: d.id, name: d.name, vendor_id: d.vendor_id, statusUnknown: !!d.statusUnknown,
    hasNewFirmware: d.hasNewFirmware, firmwareVersion: d.firmwareVersion,
    update: d.update ? {updating: !!d.update.updating, complete: !!d.update.complete, success: d.update.success ?? null} : null})),
  checks: Object.fromEntries([...s.verifications.values()].map(v => [v.id, {state: v.state, reported: v.reported, expected: v.expected}])),
};
"""
JS_ROWS = """
return [...document.querySelectorAll('tr.c-update-row')].map(r => {
  const v = r.querySelector('[data-verify]');
  return {host: r.dataset.host, name: r.children[1].textContent.trim(), check: v ? v.dataset.verify : null,
          mismatch: !!r.querySelector('[data-test=mismatch]'), unknown: !!r.querySelector('[data-test=status-unknown]'),
          failed: !!r.querySelector('[data-test=failed]'), button: !!r.querySelector('[data-test=update-button]')};
});
"""

wait_until = e2e.wait_until


class UpdateCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.environ["VE_LUNA_FLEET_DIR"]
        self.app = e2e.VeLuna(automation=True, start_timeout=60)
        self.addCleanup(self.app.close)
        self.app.wait_for_log(e2e.APP_STARTED, timeout=60)
        self.d = self.app.driver
        self.d.set_script_timeout(60)

    def state(self):
        return self.d.execute_script(JS_STATE)

    def records(self):
        path = os.path.join(self.dir, "record-default.jsonl")
        return records.load([path]) if os.path.exists(path) else []

    def click(self, selector, what):
        el = wait_until(what, lambda: self.d.execute_script(
            "const b = document.querySelector(arguments[0]);"
            "return b && !b.disabled && !b.classList.contains('disabled') ? b : null", selector), 20)
        el.click()

    def search(self, text):
        from selenium.webdriver.common.keys import Keys
        field = self.d.execute_script("return document.querySelector('.update-page input')")
        # Typed away as a user would: clear() alone bypasses the field's input events.
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        if text:
            field.send_keys(text)

    def test_update_all_checks_what_each_device_reports(self):
        d = self.d
        maker = ELIGIBLE | {"chk-g1"}
        st = wait_until("every device listed", lambda: (lambda s: s if {x["id"] for x in s["devices"]} >= maker else None)(self.state()), 60)
        by = {x["id"]: x for x in st["devices"]}
        self.assertTrue(by["chk-g1"]["statusUnknown"], by["chk-g1"])
        self.assertIn("Status query of chk-g1 failed", self.app.log_text())
        self.assertEqual({i for i, x in by.items() if x["hasNewFirmware"] and not x["statusUnknown"]}, ELIGIBLE)

        d.execute_script(STORE + f"s._setVerifyTimeLimit({NO_ANSWER_MS});")
        d.execute_script("location.hash = '#/update'")
        self.click("[data-test=update-all]", "Update All")
        # The first batch holds 20 devices, each answering 3 s after its body.
        wait_until("the first batch under way", lambda: len([r for r in self.records() if r["type"] == "upload_start"]) >= 20, 30)
        st = self.state()
        waiting = sorted(x["id"] for x in st["devices"] if x["id"] in ELIGIBLE and x["update"] is None)
        self.assertEqual(len(waiting), 2, "two devices wait for the second batch")
        own = waiting[0]
        # A second "Update All" during the run, and the own button of a device still waiting.
        self.click("[data-test=update-all]", "Update All during the run")
        self.search(next(x["name"] for x in st["devices"] if x["id"] == own))
        self.click(f"tr.c-update-row[data-host^='{own}.'] [data-test=update-button]", f"{own}'s own button")
        self.search("")

        t0 = time.monotonic()
        st = wait_until("every device's word after its update", lambda: (lambda s: s if all(
            s["checks"].get(i, {}).get("state") == want for i, want in STATES.items()) else None)(self.state()), 120)
        print(f"\nfigure: every check settled {time.monotonic() - t0:.1f} s after the clicks during the run", flush=True)
        self.assertEqual(st["checks"]["chk-mismatch"], {"state": "mismatch", "reported": "1.6.3", "expected": "1.7.0"})
        self.assertNotIn("chk-g1", st["checks"])
        by = {x["id"]: x for x in st["devices"]}
        self.assertNotIn("chk-gone", by, "it said goodbye and stayed away")
        self.assertEqual(by["chk-mismatch"]["firmwareVersion"], "1.6.3")
        self.assertTrue(by["chk-mismatch"]["hasNewFirmware"], "offered again")

        # What the devices received: one transfer each, of the whole image; none to the controller.
        with open(IMAGE, "rb") as f:
            image = f.read()
        ups = {}
        for r in records.uploads(self.records()):
            ups.setdefault(r["device"], []).append(r)
        self.assertEqual(set(ups), ELIGIBLE)
        for i in sorted(ELIGIBLE):
            with self.subTest(device=i):
                self.assertEqual(len(ups[i]), 1, "one transfer per device")
                u = ups[i][0]
                self.assertEqual((u["outcome"], u["bytes"], u["sha256"]), ("ok", len(image), hashlib.sha256(image).hexdigest()))
        restarts = {r["device"]: r for r in self.records() if r["type"] == "restart"}
        self.assertEqual({i: r["back_with"] for i, r in restarts.items()},
                         {**{i: "1.7.0" for i in ELIGIBLE}, "chk-mismatch": "1.6.3", "chk-gone": None})
        log = self.app.log_text()
        self.assertIn("updateAll: already running; 0 more devices join it", log)
        self.assertIn(f"updateAll: skipping {own}: updated meanwhile", log)
        self.assertNotIn("upload error", log)
        self.assertIn("verify chk-gone: no answer within 20 s after the update", log)
        self.assertIn("verify chk-mismatch: the device reports 1.6.3 after the update; 1.7.0 was sent", log)

        # The window: the four kinds of row side by side, at a working size of the window.
        d.set_window_size(1200, 760)
        self.search("check")
        rows = wait_until("the four rows", lambda: (lambda r: r if len(r) == 4 else None)(d.execute_script(JS_ROWS)), 20)
        got = {r["name"]: (r["check"], r["mismatch"], r["unknown"], r["failed"], r["button"]) for r in rows}
        self.assertEqual(got, {
            "Check Confirmed": ("confirmed", False, False, False, False),
            "Check Mismatch": ("mismatch", True, False, False, True),
            "Check Gone": ("no answer", False, False, False, False),
            "Check Controller": (None, False, True, False, False),
        })
        icon = d.execute_script("return document.querySelector('[data-test=mismatch]')")
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(d).move_to_element(icon).perform()
        wait_until("the mismatch tooltip", lambda: "the device reports 1.6.3 after the update" in d.execute_script(
            "return document.body.innerText"), 10)
        out = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")
        os.makedirs(out, exist_ok=True)
        wait_until("the tooltip drawn in full", lambda: d.execute_script(
            "const t = document.querySelector('.q-tooltip'); return t && getComputedStyle(t).opacity === '1'"), 10)
        self.app.screenshot(os.path.join(out, "update-check.png"))


if __name__ == "__main__":
    fleet_test.main(__file__, scenario, "vl-update-check-")
