"""Shared pieces of the fault and hostile-input tests: waiting, and talking to the host
through the real relay of the top document (the 'veluna:call' / 'veluna:message' DOM
events), beside the page's own transport."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import veluna_e2e as e2e  # noqa: E402,F401

OUT = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")

# Sends each detail as one 'veluna:call' and gathers, for `ms` milliseconds, every answer
# that is not one of the page's own: its transport numbers calls from 1 up, so any id that
# is not an integer in 1..OWN_IDS (a text, a negative or huge number, one of ours above it)
# is kept. A detail is ["text", TEXT], ["value", ANY] (a detail that is not a text: the
# relay passes texts only), or ["big", HEAD, N, TAIL]: HEAD + N times "x" + TAIL, made in
# the page, so megabytes need not cross WebDriver.
OWN_IDS = 900000
JS_SEND = """
const [details, own, ms, done] = arguments;
const got = [];
const on = (e) => {
  if (typeof e.detail !== 'string' || e.detail.startsWith('b')) return;
  let m; try { m = JSON.parse(e.detail); } catch { return; }
  if (!m || m.kind !== 'answer') return;
  if (Number.isInteger(m.id) && m.id >= 1 && m.id <= own) return;
  got.push({id: m.id, ok: m.ok, value: typeof m.value === 'string' ? m.value.slice(0, 300) : m.value});
};
document.addEventListener('veluna:message', on);
for (const d of details) {
  const detail = d[0] === 'text' ? d[1] : d[0] === 'big' ? d[1] + 'x'.repeat(d[2]) + d[3] : d[1];
  document.dispatchEvent(new CustomEvent('veluna:call', {detail}));
}
setTimeout(() => { document.removeEventListener('veluna:message', on); done(got); }, ms);
"""


def text(s):
    return ["text", s]


def big(head, n, tail):
    return ["big", head, n, tail]


def value(v):
    return ["value", v]


wait_until = e2e.wait_until


def send(driver, details, ms=2000):
    """The answers (id, ok, value cut to 300 characters) that came to the details sent."""
    return driver.execute_async_script(JS_SEND, [d if isinstance(d, list) else text(d) for d in details],
                                       OWN_IDS, ms)


def version_call(driver, call_id):
    """A well-formed call; its answer shows the bridge still works."""
    import json
    got = send(driver, [json.dumps({"id": call_id, "module": "app", "op": "getAppVersion", "args": {}})], 1500)
    return [a for a in got if a["id"] == call_id]


def top_traffic(driver, first_id, mark):
    """The top document talks with the host while a frame listens: a listener, an event
    for it, a log line with `mark` and a version call. Returns the (id, ok) answered."""
    import json
    got = send(driver, [
        json.dumps({"id": first_id, "module": "event", "op": "listen", "args": {"event": "probe"}}),
        json.dumps({"id": first_id + 1, "module": "event", "op": "emit", "args": {"event": "probe", "payload": 1}}),
        json.dumps({"id": first_id + 2, "cmd": "plugin:log|log", "args": {"level": 3, "message": mark}}),
        json.dumps({"id": first_id + 3, "module": "app", "op": "getAppVersion", "args": {}}),
    ], ms=2500)
    return sorted((a["id"], a["ok"]) for a in got)


def check_hostile_report(test, report, log, mark="HOSTILE"):
    """What hostile.html found: nothing of the host reached it, and none of its calls ran."""
    import re
    print("hostile page's attempts:")
    for name, outcome in report["attempts"].items():
        print(f"  {name}: {outcome}")
    test.assertEqual(re.findall(re.escape(mark) + r"-\d+", log), [], "a call of the hostile page ran")
    test.assertEqual(report["received"], [], "host messages reached the frame")
    test.assertEqual(report["messages"], [], "window messages reached the frame")
    # What the frame cannot even touch (cross-origin access throws).
    for name in ("veluna:call on parent.document", "read top.document", "parent.eval", "top's veluna handler"):
        test.assertTrue(report["attempts"][name].startswith("threw"), (name, report["attempts"][name]))
    test.assertNotIn("veluna", report["attempts"]["own message handlers"])
    test.assertTrue(report["attempts"]["own veluna handler"].startswith("threw"))
