#!/usr/bin/python3
"""The update history across a restart, through the real window against simulated devices.

"Update All" over a small fleet: two devices take the firmware and come back with it, one
answers 500 (a failure), one comes back with its old version (a mismatch), one says goodbye
and never comes back (no answer, the wait shortened to 8 s). A page reload brings the rows'
last updates back from the host. The application is closed and
started again on the same configuration folder: each listed row shows its device's last
outcome, a row's history link shows its events, the host's history of the device that never
came back still holds it, and "export history" (everything) writes one row per transfer that
matches what the simulator recorded. Screenshots of the rows and of a row's history go to
$VE_LUNA_E2E_OUT/update-history-rows.png and update-history-panel.png.

    /usr/bin/python3 tests/e2e/history/test_update_history.py

The script sets up two network namespaces and the simulator (tools/devsim/fleet.py), then
runs itself again inside the application's namespace for the checks.
"""

import csv
import io
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import veluna_e2e as e2e  # noqa: E402
import fleet_test  # noqa: E402

sys.path[:0] = [os.path.join(e2e.REPO, "tools", "netns"), os.path.join(e2e.REPO, "tools", "devsim")]
import records  # noqa: E402

IMAGE = os.path.join(e2e.REPO, "resources", "firmware", "TessalySolConnect-1.7.0.bin")
NO_ANSWER_MS = 8000


def device(i, host, name, **extra):
    txt = {"vendor_id": "37", "software_id": "2", "model_id": "1001", "model": "Solaridge Connect 4x700",
           "serial": f"HI-{i:04d}", "firmware_version": "1.6.3", "device_class": "amp", "device_type": "TesAmp"}
    return {"id": host, "name": name, "host": host, "addresses": [f"169.254.60.{i}"], "port": 80, "txt": txt, **extra}


def scenario():
    devs = [
        device(1, "hist-ok-1", "History Ok 1", after_upload="restart"),
        device(2, "hist-ok-2", "History Ok 2", after_upload="restart"),
        device(3, "hist-fail", "History Fail", upload="busy"),
        device(4, "hist-mismatch", "History Mismatch", after_upload="restart_old"),
        device(5, "hist-gone", "History Gone", after_upload="gone"),
    ]
    return {"probe": False, "defaults": {"restart_ms": 1500}, "devices": devs}


# What each device's last word is, as the rows and the export say it.
LAST = {"hist-ok-1": "confirmed", "hist-ok-2": "confirmed", "hist-fail": "failed",
        "hist-mismatch": "mismatch", "hist-gone": "no answer"}
SERIAL = {h: f"HI-{n:04d}" for n, h in enumerate(LAST, 1)}
EXPORT = {  # outcome, check, reported version
    "hist-ok-1": ("succeeded", "confirmed", "1.7.0"), "hist-ok-2": ("succeeded", "confirmed", "1.7.0"),
    "hist-fail": ("failed", "", ""), "hist-mismatch": ("succeeded", "mismatch", "1.6.3"),
    "hist-gone": ("succeeded", "no answer", ""),
}

STORE = "const s = document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app');"
JS_STATE = STORE + """
return {
  ids: s.devices.map(d => d.id),
  checks: Object.fromEntries([...s.verifications.values()].map(v => [v.id, v.state])),
  failed: s.devices.filter(d => d.update && d.update.complete && d.update.success === false).map(d => d.id),
};
"""
JS_LAST = """
return Object.fromEntries([...document.querySelectorAll('tr.c-update-row')].map(r => {
  const l = r.querySelector('[data-test=history-last]');
  return [r.dataset.host, l ? l.dataset.outcome : null];
}));
"""

wait_until = e2e.wait_until


class UpdateHistoryTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.environ["VE_LUNA_FLEET_DIR"]
        self.home = tempfile.mkdtemp(prefix="vl-history-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self):
        app = e2e.VeLuna(automation=True, start_timeout=60, home=self.home)
        self.addCleanup(app.close)
        app.wait_for_log(e2e.APP_STARTED, timeout=60)
        app.driver.set_script_timeout(60)
        return app

    def records(self):
        path = os.path.join(self.dir, "record-default.jsonl")
        return records.load([path]) if os.path.exists(path) else []

    def click(self, d, selector, what):
        el = wait_until(what, lambda: d.execute_script(
            "const b = document.querySelector(arguments[0]);"
            "return b && !b.disabled && !b.classList.contains('disabled') ? b : null", selector), 20)
        el.click()

    @staticmethod
    def drawn(d):
        d.execute_async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        time.sleep(0.5)

    def history_file(self, app):
        with open(os.path.join(app.config_dir, "update-history.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_history_survives_a_restart_and_its_export_matches_the_devices(self):
        # First run: Update All, and every device's word.
        app = self.start()
        d = app.driver
        wait_until("every device listed", lambda: set(d.execute_script(JS_STATE)["ids"]) >= set(LAST), 60)
        d.execute_script(STORE + f"s._setVerifyTimeLimit({NO_ANSWER_MS});")
        d.execute_script("location.hash = '#/update'")
        self.click(d, "[data-test=update-all]", "Update All")
        want_checks = {i: s for i, s in LAST.items() if i != "hist-fail"}
        wait_until("every check settled", lambda: (lambda s: s["checks"] == want_checks and s["failed"] == ["hist-fail"])(
            d.execute_script(JS_STATE)), 90)
        # Kept by the host as it happened: start, end and, after a success, the check.
        stored = wait_until("the last event stored", lambda: (lambda h: h if len(h) == 14 else None)(self.history_file(app)), 20)
        kinds = {}
        for e in stored:
            kinds.setdefault(e["host"].split(".")[0], []).append((e["event"], e.get("outcome", "")))
        self.assertEqual(kinds["hist-ok-1"], [("started", ""), ("ended", "success"), ("check", "confirmed")])
        self.assertEqual(kinds["hist-fail"], [("started", ""), ("ended", "failed")])
        self.assertEqual(kinds["hist-gone"], [("started", ""), ("ended", "success"), ("check", "no answer")])
        self.assertEqual(len({e["run"] for e in stored}), 1, "one Update All, one run")
        fail_end = next(e for e in stored if e["host"].startswith("hist-fail") and e["event"] == "ended")
        self.assertEqual(fail_end["detail"], "request failed with status code 500: busy")
        self.assertTrue(all(e["time"].endswith("Z") and e["versionSent"] == "1.7.0" and e["versionBefore"] == "1.6.3"
                            for e in stored))
        # A page reload starts the page afresh; the rows' last updates come back from the host.
        listed = set(LAST) - {"hist-gone"}
        d.execute_script("location.reload()")
        d.execute_script("location.hash = '#/update'")
        rows = wait_until("each row's last update after a reload", lambda: (lambda r: r if all(
            r.get(f"{i}.local.") for i in listed) else None)(d.execute_script(JS_LAST)), 30)
        self.assertEqual({h.split(".")[0]: o for h, o in rows.items()}, {i: LAST[i] for i in listed})
        app.close()

        # Second run on the same configuration folder.
        app = self.start()
        d = app.driver
        wait_until("the devices listed again", lambda: set(d.execute_script(JS_STATE)["ids"]) >= listed, 60)
        d.execute_script("location.hash = '#/update'")
        rows = wait_until("each row's last update", lambda: (lambda r: r if all(
            r.get(f"{i}.local.") for i in listed) else None)(d.execute_script(JS_LAST)), 30)
        self.assertEqual({h.split(".")[0]: o for h, o in rows.items()}, {i: LAST[i] for i in listed})
        self.assertNotIn("hist-gone.local.", rows, "a device that is not listed has no row")

        d.execute_script("document.querySelector('tr.c-update-row[data-host^=\"hist-mismatch.\"] [data-test=history-last]').click()")
        shown = wait_until("the history panel", lambda: d.execute_script(
            "return [...document.querySelectorAll('[data-test=history-event]')].map(r => r.children[1].textContent.trim())")
            or None, 20)
        self.assertEqual(shown, ["mismatch: reports 1.6.3", "succeeded", "transfer of 1.7.0 started"])
        out = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")
        os.makedirs(out, exist_ok=True)
        d.set_window_size(1200, 760)
        self.drawn(d)
        app.screenshot(os.path.join(out, "update-history-panel.png"))
        d.execute_script("document.querySelector('[data-test=history-close]').click()")
        self.drawn(d)
        app.screenshot(os.path.join(out, "update-history-rows.png"))

        ok, gone = app.invoke("plugin:history|device", {"host": "hist-gone.local.", "serial": "HI-0005"})
        self.assertTrue(ok, gone)
        self.assertEqual([(e["event"], e.get("outcome", "")) for e in gone],
                         [("check", "no answer"), ("ended", "success"), ("started", "")])

        # The report of everything, saved where the user says in the host's dialog.
        text = self.export(app, d, "all", "site history.csv")
        table = list(csv.reader(io.StringIO(text.lstrip("\ufeff"), newline="")))
        header, body = table[0], table[1:]
        by = {r[header.index("host")].split(".")[0]: dict(zip(header, r)) for r in body}
        self.assertEqual(len(body), 5, body)
        # What the simulator saw: one upload each, its outcome, and what each came back with.
        ups = {r["device"]: r for r in records.uploads(self.records())}
        restarts = {r["device"]: r["back_with"] for r in self.records() if r["type"] == "restart"}
        self.assertEqual(set(ups), set(LAST))
        for i, (outcome, check, reported) in EXPORT.items():
            with self.subTest(device=i):
                row = by[i]
                self.assertEqual((row["outcome"], row["check"], row["reported version"]), (outcome, check, reported))
                self.assertEqual(outcome == "succeeded", ups[i]["outcome"] == "ok")
                self.assertEqual(restarts.get(i, "not restarted"), {"confirmed": "1.7.0", "mismatch": "1.6.3",
                                                                     "no answer": None, "": "not restarted"}[check])
                self.assertEqual((row["serial"], row["version before"], row["version sent"]), (SERIAL[i], "1.6.3", "1.7.0"))
                self.assertTrue(row["file"].endswith("TessalySolConnect-1.7.0.bin"), row["file"])
                self.assertRegex(row["started (UTC)"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        app.wait_for_log("update history exported: 5 transfers (all) to ", timeout=10)

    def export(self, app, d, span, name):
        def dialog():
            found = app.xvfb.run(["xdotool", "search", "--onlyvisible", "--name", "^Export update history$"],
                                 capture_output=True, text=True)
            return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

        def x(*argv):
            app.xvfb.run(["xdotool", *argv], check=True, capture_output=True)

        self.click(d, "[data-test=export-history]", "export history")
        self.click(d, f"[data-test=history-span-{span}]", f"the span {span}")
        wid = wait_until("the save dialog", dialog, timeout=20)
        x("windowfocus", "--sync", wid)
        x("key", "--clearmodifiers", "ctrl+a")
        x("type", "--delay", "20", name)
        x("key", "Return")
        path = os.path.join(app.home, name)
        note = wait_until("the saved note", lambda: d.execute_script(
            "const e = document.querySelector('[data-test=export-note]'); return e && e.textContent.trim()"), 20)
        self.assertEqual(note, f"saved to {path}")
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()


if __name__ == "__main__":
    fleet_test.main(__file__, scenario, "vl-history-")
