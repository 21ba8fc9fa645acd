#!/usr/bin/python3
"""The installed package: `ve-luna` from the PATH starts under Xvfb and finds the firmware
that the package ships beside it; `ve-luna-discover` is there too. Run by
tests/package/test_package.sh after it has installed the package."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "lib"))
import veluna_e2e as e2e  # noqa: E402

LIB = "/usr/lib/ve-luna"
SHIPPED = sorted(os.listdir(os.path.join(e2e.REPO, "resources", "firmware")))


class InstalledTest(unittest.TestCase):
    def test_launchers_on_the_path(self):
        for name in ("ve-luna", "ve-luna-discover"):
            exe = shutil.which(name)
            self.assertEqual(exe, f"/usr/bin/{name}")
            self.assertEqual(os.path.realpath(exe), f"{LIB}/{name}")
            self.assertTrue(os.path.isfile(f"/usr/share/man/man1/{name}.1.gz"), name)
        usage = subprocess.run(["ve-luna-discover", "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(usage.returncode, 2)
        self.assertIn("_tesconnect._tcp.local.", usage.stderr)

    def test_starts_from_the_path_and_lists_the_shipped_firmware(self):
        exe = shutil.which("ve-luna")
        # Screenshots read the X screen; without compositing the window there is current.
        env = {"ZPR_LOG_LEVEL": "debug", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        with e2e.VeLuna(exe=exe, automation=True, env=env) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            app.wait_for_window("VE-LUNA")
            # What the page's catalogue asks for: the firmware folder beside the executable.
            ok, entries = app.call("fs", "readDir",
                                   {"path": "resources/firmware", "options": {"dir": 17, "recursive": True}})
            self.assertTrue(ok, entries)
            self.assertEqual(sorted(e["name"] for e in entries), SHIPPED)
            self.assertEqual({os.path.dirname(e["path"]) for e in entries}, {f"{LIB}/resources/firmware"})
            # And the catalogue took each of them in.
            e2e.wait_until("the catalogue", lambda: app.log_text().count("Adding firmware entry for SWID") == len(SHIPPED))
            self.assertNotIn("Cannot read firmware file", app.log_text())
            out = os.environ.get("VE_LUNA_E2E_OUT")
            if out:
                os.makedirs(out, exist_ok=True)
                app.driver.execute_script("location.hash = '#/update'")
                e2e.wait_until("the update view", lambda: app.driver.execute_script(
                    "return !!document.querySelector('[data-test=empty]')"))
                time.sleep(1.0)  # a moment to paint what the page just changed
                app.screenshot(os.path.join(out, "package-installed.png"))


if __name__ == "__main__":
    unittest.main()
