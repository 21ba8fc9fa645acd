#!/usr/bin/python3
"""A hostile device page in an inline frame of the running application: served from
another origin (127.0.0.1 on a port of its own; the application is http://localhost:N),
it tries every way into the host (message handlers, 'veluna:call' on its own, the
parent's and the top's document, postMessage, the top's location, a nested frame of the
application's origin). None reaches the host: no log command runs with its marker, no
answer or event reaches the frame, the top document stays where it is, while the
application's own calls keep working beside it."""

import http.server
import json
import os
import secrets
import threading
import time
import unittest

import faultlib
from faultlib import e2e

HERE = os.path.dirname(os.path.abspath(__file__))
B = faultlib.OWN_IDS


class HostileSite:
    """Serves hostile.html and takes its reports."""

    def __init__(self):
        site = self
        self.paths = []
        self.reports = []
        with open(os.path.join(HERE, "hostile.html"), "rb") as f:
            page = f.read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self, body=b"", kind="text/plain"):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                site.paths.append(self.path)
                self._answer(page if self.path.startswith("/hostile.html") else b"taken", "text/html")

            def do_POST(self):
                site.paths.append(self.path)
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/report":
                    site.reports.append(json.loads(body))
                self._answer()

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class HostileFrameTest(unittest.TestCase):
    def test_a_frame_from_another_origin_reaches_nothing(self):
        mark = "HOSTILE" + secrets.token_hex(4)
        top_mark = "TOPLOG" + secrets.token_hex(4)
        with e2e.VeLuna(automation=True, start_timeout=60) as app, HostileSite() as site:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            d = app.driver
            top_url = d.execute_script("return location.href")
            origin = d.execute_script("return location.origin")
            d.execute_script(
                "const f = document.createElement('iframe'); f.id = 'hostile';"
                "f.style = 'position:fixed;left:0;top:0;width:400px;height:300px;z-index:99999';"
                "f.src = arguments[0]; document.body.appendChild(f);",
                site.url(f"/hostile.html?app={origin}#{mark}"))
            faultlib.wait_until("the hostile page to run", lambda: "/loaded" in site.paths, 20)

            # While the frame listens, the top document talks with the host.
            self.assertEqual(faultlib.top_traffic(d, B + 1, top_mark), [(B + i, True) for i in range(1, 5)])

            report = faultlib.wait_until("the hostile page's report", lambda: site.reports and site.reports[0], 20)
            app.wait_for_log(top_mark, timeout=10)
            time.sleep(1.0)  # anything the frame's calls had started would be logged by now
            faultlib.check_hostile_report(self, report, app.log_text() + app.stdout(), mark)
            # The top document stayed; no navigation of it even left the window.
            self.assertEqual(d.execute_script("return location.href"), top_url)
            self.assertEqual([p for p in site.paths if p.startswith("/took-top")], [])
            self.assertTrue(d.execute_script("return document.getElementById('hostile') !== null"))

            self.assertTrue(app.running())
            answer = faultlib.version_call(d, B + 10)
            self.assertEqual(len(answer), 1)
            self.assertTrue(answer[0]["ok"], answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
