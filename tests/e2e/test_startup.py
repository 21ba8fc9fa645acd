#!/usr/bin/python3
"""Start-up of the real application: the page comes up and logs through the bridge, the
window, the server's addresses, and the top document staying on the application origin."""

import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import veluna_e2e as e2e  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

sys.path.insert(0, os.path.join(e2e.REPO, "tools", "netns"))
import netns  # noqa: E402

OUT = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")


def localhost_addresses():
    return sorted({ai[4][0] for ai in socket.getaddrinfo("localhost", 80, proto=socket.IPPROTO_TCP)})


class StartupTest(unittest.TestCase):
    def test_page_starts_and_logs_through_the_bridge(self):
        with e2e.VeLuna() as app:
            line = app.wait_for_log(e2e.APP_STARTED, timeout=60)
            self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview::unknown\]\[INFO\] App Started$")
            self.assertTrue(app.stdout().startswith("Parsed log level: INFO\n"), app.stdout())
            app.wait_for_window("VE-LUNA")
            os.makedirs(OUT, exist_ok=True)
            # The page must be painted on the screen, not only loaded: a window left blank
            # (one background colour) fails here after a while.
            shot = os.path.join(OUT, "startup.png")
            deadline = time.monotonic() + 20
            while True:
                app.screenshot(shot)
                colours = int(app.xvfb.run(["identify", "-format", "%k", shot], capture_output=True,
                                           text=True, check=True).stdout)
                if colours > 16 or time.monotonic() > deadline:
                    break
                time.sleep(0.25)
            self.assertGreater(colours, 16, "the window shows no page")
            port = app.port()
            # The server listens on what "localhost" resolves to, and only there.
            listened = {a for a, p in app.listening() if p == port}
            self.assertEqual(listened, set(localhost_addresses()))
            for address in localhost_addresses():
                answer = e2e.http_get(address, port, "/")
                self.assertIsNotNone(answer, address)
                self.assertEqual(answer[0], 200, address)
                self.assertIn(b'<div id="q-app">', answer[1])

    def test_server_does_not_answer_on_other_addresses(self):
        # The application in a namespace of its own whose only other address is
        # link-local: loopback answers, that address does not.
        with netns.Network(count=1) as net:
            ns = net.ns[0]
            inside = ns.cmd([])
            # Control: a server on the any-address is reachable on that address, so a
            # refusal below means the application's server is not bound there.
            control_port = e2e.free_tcp_port()
            control = ns.popen(["/usr/bin/python3", "-m", "http.server", "--bind", "::", str(control_port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=e2e.REPO)
            try:
                ipv4 = ns.ipv4.split("/")[0]
                deadline = time.monotonic() + 10
                while e2e.http_get(ipv4, control_port, "/", timeout=1, prefix=inside) is None:
                    self.assertLess(time.monotonic(), deadline, "control server unreachable")
                    time.sleep(0.1)
            finally:
                control.kill()
                control.wait()
            with e2e.VeLuna(prefix=inside) as app:
                port = app.port(timeout=60)
                self.assertEqual(e2e.http_get("127.0.0.1", port, "/", prefix=inside)[0], 200)
                self.assertIsNone(e2e.http_get(ipv4, port, "/", timeout=2, prefix=inside))
                if ns.ipv6:
                    ipv6 = ns.ipv6.split("/")[0] + "%eth0"
                    self.assertIsNone(e2e.http_get(ipv6, port, "/", timeout=2, prefix=inside))

    def test_help_and_version_answer_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        home = tempfile.mkdtemp(prefix="veluna-help-")
        try:
            env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
            answers = {}
            for option in ("--help", "-h", "--version", "-V"):
                r = subprocess.run([e2e.default_exe(), option], env=env, capture_output=True, text=True, timeout=20)
                self.assertEqual((r.returncode, r.stderr), (0, ""), option)
                answers[option] = r.stdout
            self.assertEqual(os.listdir(home), [], "nothing is started, so nothing is written")
        finally:
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(answers["--help"], answers["-h"])
        self.assertEqual(answers["--version"], answers["-V"])
        self.assertEqual(answers["--version"], "VE-LUNA 2026.24.0+27278842238\n")
        # The manual page names every option the help names.
        with open(os.path.join(e2e.REPO, "packaging", "linux", "ve-luna.1")) as f:
            manual = f.read().replace("\\-", "-")
        options = re.findall(r"^\s+(-\w), (--[\w-]+)", answers["--help"], re.M)
        self.assertEqual(len(options), 2, answers["--help"])
        for short, long in options:
            self.assertRegex(manual, rf'(?m)^\.BR {short} ", " {long}$')

    def test_inspector_server_only_when_automation_is_asked_for(self):
        # WEBKIT_INSPECTOR_SERVER alone (not set by a test) opens nothing; with
        # VE_LUNA_AUTOMATION=1 beside it the automation endpoint is there.
        for automation, expected in ((None, False), ("0", False), ("1", True)):
            port = e2e.free_tcp_port()
            env = {"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}", "VE_LUNA_AUTOMATION": automation}
            with e2e.VeLuna(env=env) as app:
                app.wait_for_log(e2e.APP_STARTED, timeout=60)
                listened = {p for _, p in app.listening()}
                self.assertEqual(port in listened, expected, (automation, port, listened))

    def test_driven_through_webdriver(self):
        with e2e.VeLuna(automation=True) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            d = app.driver
            self.assertEqual(d.execute_script("return document.documentElement.dataset.theme"), "dark")
            origin = d.execute_script("return location.origin")
            self.assertRegex(origin, r"^http://localhost:\d+$")

            # The page asked for an 800x600 minimum at start; the window holds to it.
            # (The request is asynchronous: allow it a moment to arrive.)
            deadline = time.monotonic() + 10
            while True:
                d.set_window_size(400, 300)
                size = d.get_window_size()
                if size["width"] >= 800 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertGreaterEqual(size["width"], 800)
            self.assertGreaterEqual(size["height"], 600)

            # WebDriver's screenshot answers once the page is still: with nothing to
            # paint, a window without the compositor never sent the frame it waits for.
            time.sleep(3)
            os.makedirs(OUT, exist_ok=True)
            for _ in range(2):
                shot = app.page_screenshot(os.path.join(OUT, "webdriver.png"), timeout=30)
            size = [int(v) for v in app.xvfb.run(["identify", "-format", "%w %h", shot], capture_output=True,
                                                 text=True, check=True).stdout.split()]
            self.assertGreaterEqual(size, [800, 600])

            # The window-state service saves on demand and restores one window.
            state_file = os.path.join(app.config_dir, ".window-state")
            self.assertFalse(os.path.exists(state_file))
            self.assertEqual(app.invoke("plugin:window-state|save_window_state", {"flags": 63}), (True, None))
            with open(state_file) as f:
                self.assertIn("main", json.load(f))
            self.assertEqual(app.invoke("plugin:window-state|restore_state", {"label": "main", "flags": 63}), (True, None))
            self.assertEqual(app.invoke("plugin:window-state|restore_state", {"label": "other", "flags": 63}),
                             (False, "window not found: other"))
            self.assertEqual(app.invoke("plugin:window-state|Save_window_state", {}),
                             (False, "command plugin:window-state|Save_window_state not found"))

            with ForeignSite() as foreign:
                # The top document never leaves the application's origin: not by its own
                # navigation, nor when a cross-origin iframe navigates the top.
                d.execute_script("location.href = arguments[0]", foreign.url("/page"))
                time.sleep(1.5)
                self.assertEqual(d.execute_script("return location.origin"), origin)
                d.execute_script(
                    "const f = document.createElement('iframe'); f.id = 'foreign';"
                    "f.style = 'position:fixed;left:0;top:0;width:300px;height:200px;z-index:99999';"
                    "f.src = arguments[0]; document.body.appendChild(f);", foreign.url("/navigate-top"))
                # The iframe itself may show any origin.
                foreign.wait_for("/navigate-top")
                # A click in the frame is a user gesture, so the engine lets its
                # target="_top" link go ahead: only the window's own refusal holds it.
                d.switch_to.frame(d.find_element(By.ID, "foreign"))
                d.find_element(By.ID, "go").click()
                d.switch_to.default_content()
                foreign.wait_for("/page-from-frame")
                time.sleep(1.5)
                self.assertEqual(d.execute_script("return location.origin"), origin)
                self.assertEqual(d.execute_script("return document.getElementById('foreign') !== null"), True)

            # A session that closes the window ends the application cleanly.
            pid = app.app_pid()
            d.close()
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}") and _state(pid) != "Z":
                time.sleep(0.1)
            self.assertTrue(not os.path.exists(f"/proc/{pid}") or _state(pid) == "Z")


def _state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


class ForeignSite:
    """Another origin on loopback: 127.0.0.1 on a port of its own."""

    def __init__(self):
        site = self
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.paths.append(self.path)
                if self.path == "/navigate-top":
                    body = (b"<!doctype html><script>try { top.location = '/page-from-frame' } catch (e) {}"
                            b"</script><a id='go' href='/page-from-frame' target='_top'>go</a>")
                else:
                    body = b"<!doctype html><title>foreign</title>foreign"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def wait_for(self, path, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if path in self.paths:
                return
            time.sleep(0.05)
        raise AssertionError(f"{path} was never requested: {self.paths}")

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    netns.require_privileges()
    unittest.main(verbosity=2)
