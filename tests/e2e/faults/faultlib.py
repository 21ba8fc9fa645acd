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

# Sends each detail (a text, or any value: the relay passes texts only) as one
# 'veluna:call' and gathers every answer whose id is among `ids` for `ms` milliseconds.
# Ids far above the page transport's own counter keep the two apart.
JS_SEND = """
const [details, ids, ms, done] = arguments;
const got = {};
const on = (e) => {
  if (typeof e.detail !== 'string' || e.detail.startsWith('b')) return;
  let m; try { m = JSON.parse(e.detail); } catch { return; }
  if (m && m.kind === 'answer' && ids.includes(m.id)) (got[m.id] = got[m.id] || []).push(m);
};
document.addEventListener('veluna:message', on);
for (const d of details) document.dispatchEvent(new CustomEvent('veluna:call', {detail: d}));
setTimeout(() => { document.removeEventListener('veluna:message', on); done(got); }, ms);
"""


def wait_until(what, check, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
        except Exception as e:  # the page may be between renders
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}: {str(last)[:1000]}")


def send(driver, details, ids, ms=2000):
    """Answers per id (lists, as delivered) to the details sent through the relay."""
    got = driver.execute_async_script(JS_SEND, list(details), list(ids), ms)
    return {int(k): v for k, v in got.items()}


def version_call(driver, call_id):
    """A well-formed call; its answer shows the bridge still works."""
    import json
    got = send(driver, [json.dumps({"id": call_id, "module": "app", "op": "getAppVersion", "args": {}})], [call_id], 1500)
    return got.get(call_id)
