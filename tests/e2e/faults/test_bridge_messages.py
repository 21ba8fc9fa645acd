#!/usr/bin/python3
"""Malformed and hostile messages from the page to the host, through the real relay of
the running application: texts that are not JSON, JSON of the wrong shape or types,
unusable ids, megabyte arguments, deep nesting, unknown commands and modules, a burst of
thousands of calls. Each message with a usable id gets exactly one error answer, the
others none; the application keeps running and answers a normal call afterwards."""

import json
import os
import re
import sys
import unittest

import faultlib
from faultlib import big, e2e, text, value

B = faultlib.OWN_IDS  # ids above the page's own


def call(i, **fields):
    return json.dumps({"id": i, **fields})


def log_call(i, args):
    return call(i, cmd="plugin:log|log", args=args)


OK = object()  # the call succeeds
# (what, detail, id the answer carries or None, text the error holds or None for no answer)
CASES = [
    ("not JSON", text("{not json"), None, None),
    ("empty text", text(""), None, None),
    ("JSON null", text("null"), None, None),
    ("JSON array", text(json.dumps([B + 1, "plugin:log|log"])), None, None),
    ("JSON number", text("900002"), None, None),
    ("JSON text", text('"hello"'), None, None),
    ("a detail that is an object, not a text", value({"id": B + 3, "cmd": "nope"}), None, None),
    ("a detail that is a number", value(B + 4), None, None),
    ("id a text", text(call(str(B + 5), cmd="nope")), None, None),
    ("id negative", text(call(-5, cmd="nope")), None, None),
    ("id a fraction", text(call(B + 6.5, cmd="nope")), None, None),
    ("id over 2^53", text(call(2 ** 53 + 1, cmd="nope")), None, None),
    ("id null", text(call(None, cmd="nope")), None, None),
    ("escaped lone surrogate", text('{"id":%d,"cmd":"plugin:log|log","args":{"level":3,"message":"\\ud800"}}' % (B + 7)),
     None, None),
    # A text with a lone surrogate reaches the host as valid UTF-8 (WebKit replaces it).
    ("a lone surrogate in the text", text('{"id":%d,"cmd":"plugin:log|log","args":{"level":3,"message":"LONE<\ud800>"}}'
                                          % (B + 8)), B + 8, OK),
    ("args an array", text(log_call(B + 10, [3, "m"])), B + 10, "invalid call: `args` must be an object"),
    ("args a text", text(log_call(B + 11, "m")), B + 11, "invalid call: `args` must be an object"),
    ("cmd a number", text(call(B + 12, cmd=42)), B + 12, "invalid call: `cmd` must be a text"),
    ("no cmd nor module", text(call(B + 13)), B + 13, "invalid call: `cmd` must be a text"),
    ("module a number", text(call(B + 14, module=7, op="getAppVersion")), B + 14,
     "invalid call: `module` and `op` must be texts"),
    ("module without op", text(call(B + 15, module="app")), B + 15, "invalid call: `module` and `op` must be texts"),
    ("unknown command", text(call(B + 16, cmd="no_such_command")), B + 16, "command no_such_command not found"),
    ("unknown plugin", text(call(B + 17, cmd="plugin:shell|execute", args={"program": "sh"})), B + 17,
     "command plugin:shell|execute not found"),
    ("command name with a NUL", text(call(B + 18, cmd="log\u0000x")), B + 18, "not found"),
    ("unknown module", text(call(B + 19, module="shell", op="execute", args={"program": "sh"})), B + 19,
     "The `shell` module is not enabled"),
    ("op outside the allowlist", text(call(B + 20, module="fs", op="writeFile", args={"path": "/tmp/x"})), B + 20,
     "'fs > writeFile' not in the allowlist"),
    ("log level a text", text(log_call(B + 21, {"level": "3", "message": "m"})), B + 21, "invalid args `level`"),
    ("log level out of range", text(log_call(B + 22, {"level": 99, "message": "m"})), B + 22, "invalid args `level`"),
    ("log message a number", text(log_call(B + 23, {"level": 3, "message": 12})), B + 23, "invalid args `message`"),
    ("bad event name", text(call(B + 24, module="event", op="listen", args={"event": "bad name!"})), B + 24,
     "Event name must include only"),
    ("unlisten without a number", text(call(B + 25, module="event", op="unlisten", args={"event": "e", "eventId": "1"})),
     B + 25, "invalid args `eventId`"),
    ("another window", text(call(B + 26, module="window", op="innerSize", args={"label": "elsewhere"})), B + 26,
     "window not found: elsewhere"),
    ("window size not numbers", text(call(B + 27, module="window", op="setMinSize",
                                          args={"value": {"width": "800", "height": 600}})), B + 27,
     "invalid args `value`"),
    ("8 MB argument, id first",
     big('{"id":%d,"cmd":"plugin:log|log","args":{"level":3,"message":"' % (B + 30), 8 << 20, '"}}'), B + 30,
     "invalid call: the message is too large or too deeply nested"),
    ("8 MB argument, id last",
     big('{"cmd":"plugin:log|log","args":{"level":3,"message":"', 8 << 20, '"},"id":%d}' % (B + 31)), B + 31,
     "invalid call: the message is too large or too deeply nested"),
    ("8 MB of nothing but a text", big('"', 8 << 20, '"'), None, None),
    ("nested 100 deep", text('{"id":%d,"cmd":"nope","args":{"a":%s1%s}}' % (B + 32, "[" * 100, "]" * 100)), B + 32,
     "invalid call: the message is too large or too deeply nested"),
    ("nested 100 deep, not closed", text('{"id":%d,"args":%s' % (B + 33, "[" * 100)), None, None),
]

BURST = 3000  # unknown commands in one go, each answered once
BIG_LOG = 3 << 20  # under the message limit: logged in full


class BridgeMessagesTest(unittest.TestCase):
    def test_malformed_messages_get_one_error_each_and_the_host_goes_on(self):
        with e2e.VeLuna(automation=True, start_timeout=60) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            d = app.driver
            self.assertEqual(len(faultlib.version_call(d, B + 99)), 1, "the bridge answers before the test")

            got = faultlib.send(d, [c[1] for c in CASES], ms=4000)
            by_id = {}
            for a in got:
                by_id.setdefault(json.dumps(a["id"]), []).append(a)
            for what, _, call_id, error in CASES:
                if call_id is None:
                    continue
                with self.subTest(what):
                    answers = by_id.pop(json.dumps(call_id), [])
                    self.assertEqual(len(answers), 1, answers)
                    if error is OK:
                        self.assertTrue(answers[0]["ok"], answers[0])
                        continue
                    self.assertFalse(answers[0]["ok"], answers[0])
                    self.assertIn(error, answers[0]["value"])
            # Nothing else was answered: not the messages without a usable id.
            self.assertEqual(by_id, {}, "answers to messages that carry no usable id")

            # A burst of calls: every one answered, once.
            burst = [call(B + 1000 + i, cmd=f"burst_{i}") for i in range(BURST)]
            got = faultlib.send(d, burst, ms=8000)
            ids = sorted(a["id"] for a in got)
            self.assertEqual(ids, list(range(B + 1000, B + 1000 + BURST)))
            self.assertTrue(all(not a["ok"] and a["value"] == f"command burst_{a['id'] - B - 1000} not found"
                                for a in got))

            # A large argument under the limit is taken whole.
            got = faultlib.send(d, [big('{"id":%d,"cmd":"plugin:log|log","args":{"level":3,"message":"BIGLOG<' % (B + 40),
                                        BIG_LOG, '>"}}')], ms=6000)
            self.assertEqual(got, [{"id": B + 40, "ok": True, "value": None}])
            line = app.wait_for_log("BIGLOG<", timeout=20)
            self.assertTrue(re.search(r"\]\[webview\]\[INFO\] BIGLOG<x{%d}>$" % BIG_LOG, line), line[:200])
            self.assertTrue("[webview][INFO] LONE<\ufffd>\n" in app.log_text(), "the lone surrogate's log line")

            # The host still works: the page's own transport and a normal call.
            self.assertTrue(app.running())
            answer = faultlib.version_call(d, B + 100)
            self.assertEqual(len(answer), 1, answer)
            self.assertTrue(answer[0]["ok"], answer)
            self.assertRegex(answer[0]["value"], r"^\d+\.\d+\.\d+")
            theme = d.execute_script("return document.documentElement.dataset.theme")
            self.assertEqual(theme, "dark")
            errors = re.findall(r"^.*\[(?:ERROR|FATAL)\].*$", app.log_text(), re.M)
            self.assertEqual([e[:300] for e in errors], [], "the host logged an error")
            print(f"{len(CASES)} malformed messages, {sum(1 for c in CASES if c[2] and c[3] is not OK)} answered with an error, "
                  f"{BURST} unknown calls in a burst all answered; 8 MB messages refused, a {BIG_LOG >> 20} MB "
                  f"log message logged")


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(verbosity=2)
