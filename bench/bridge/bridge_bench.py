#!/usr/bin/python3
"""Bridge benchmark, in the real window of the application (through WebKitWebDriver):

  round trip   1000 sequential calls (median of the per-call time of blocks of ten, the
               page's clock being too coarse for a single call) of a trivial command ("plugin:log|log"
               at Trace, which the default level filters out) and of a built-in
               operation (app > getAppVersion), beside the median of a tiny fetch from a
               local HTTP server in the same page;
  file read    a 16 MiB file read into a Uint8Array through the bridge (fs > readFile,
               decoded as ui/host/index.js decodes it), beside fetch() of the same bytes
               from a local HTTP server into a Uint8Array, in the same page and run.

The page talks to the relay directly with the DOM events that ui/host/transport.js uses,
and takes its own answers in the capture phase so the page's transport does not parse
them a second time.

usage: bridge_bench.py BUILD_DIR [READS]
"""

import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lib"))
import veluna_e2e as e2e  # noqa: E402

SIZE = 16 << 20

PAGE_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const [filePath, url, tinyUrl, rounds, reads] = arguments;
let nextId = 2000000000;
const waiting = new Map();
window.addEventListener('veluna:message', (e) => {
  if (typeof e.detail !== 'string') return;
  let m;
  if (e.detail.startsWith('b')) {  // a bytes answer, framed as ui/host/transport.js reads it
    const colon = e.detail.indexOf(':');
    let start = colon + 1;
    while (e.detail.charCodeAt(start) === 32) start++;
    m = { id: Number(e.detail.slice(1, colon)), ok: true, value: e.detail.slice(start) };
  } else {
    m = JSON.parse(e.detail);
  }
  const w = waiting.get(m.id);
  if (!w) return;
  e.stopImmediatePropagation();
  waiting.delete(m.id);
  w(m);
}, true);
// File bytes as they are, as ui/host/transport.js takes them.
window.addEventListener('veluna:bytes', (e) => {
  const w = e.detail && waiting.get(e.detail.id);
  if (!w) return;
  e.stopImmediatePropagation();
  waiting.delete(e.detail.id);
  w({ id: e.detail.id, ok: true, bytes: e.detail.bytes });
}, true);
function send(message) {
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent('veluna:call', { detail: JSON.stringify({ id, ...message }) }));
  });
}
function bytesFromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
// The page's clock ticks in whole milliseconds, coarser than one round trip, so short
// calls are timed in blocks of ten back-to-back calls: the per-call time of a block.
async function blockTimes(n, fn) {
  const out = [];
  for (let i = 0; i < n / 10; i++) {
    const t = performance.now();
    for (let k = 0; k < 10; k++) await fn();
    out.push((performance.now() - t) / 10);
  }
  return out;
}
async function times(n, fn) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await fn();
    out.push(performance.now() - t);
  }
  return out;
}
const logCall = () => send({ cmd: 'plugin:log|log', args: { level: 1, message: 'bench', location: 'bench', file: null, line: null, keyValues: null } })
  .then((m) => { if (!m.ok) throw new Error(m.value); });
const appCall = () => send({ module: 'app', op: 'getAppVersion', args: {} });
const tinyFetch = () => fetch(tinyUrl, { cache: 'no-store' }).then((r) => r.arrayBuffer());
let viaBridge, viaFetch;
const readBridge = async () => {
  const m = await send({ module: 'fs', op: 'readFile', args: { path: filePath, options: {} } });
  if (!m.ok) throw new Error(m.value);
  if (m.bytes) {
    viaBridge = m.bytes;
  } else {
    viaBridge = bytesFromBase64(m.value);
  }
};
const readFetch = async () => {
  const r = await fetch(url, { cache: 'no-store' });
  viaFetch = new Uint8Array(await r.arrayBuffer());
};
(async () => {
  await times(50, logCall); await times(50, appCall); await times(20, tinyFetch);
  const log = await blockTimes(rounds, logCall);
  const app = await blockTimes(rounds, appCall);
  const tiny = await blockTimes(rounds, tinyFetch);
  await readBridge(); await readFetch();  // warm-up
  const bridge = [], http = [];
  for (let i = 0; i < reads; i++) {
    bridge.push(...await times(1, readBridge));
    http.push(...await times(1, readFetch));
  }
  let same = viaBridge.length === viaFetch.length;
  for (let i = 0; same && i < viaBridge.length; i++) same = viaBridge[i] === viaFetch[i];
  done({ log, app, tiny, bridge, http, same, length: viaBridge.length, nativeBase64: typeof Uint8Array.fromBase64 === 'function' });
})().catch((e) => done({ error: String(e && e.stack || e) }));
"""


class Files(http.server.BaseHTTPRequestHandler):
    blobs = {}

    def do_GET(self):
        body = self.blobs.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.REPO, "build")
    reads = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rounds = 1000
    work = tempfile.mkdtemp(prefix="bridge-bench-")
    try:
        data = os.urandom(SIZE)
        path = os.path.join(work, "firmware-16M.bin")
        with open(path, "wb") as f:
            f.write(data)
        Files.blobs = {"/firmware-16M.bin": data, "/tiny": b"x"}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % server.server_address[1]

        with e2e.VeLuna(exe=os.path.join(build, "ve-luna"), automation=True, start_timeout=120) as app:
            deadline = time.monotonic() + 60
            while not app.driver.execute_script("return location.href").startswith("http://localhost"):
                if time.monotonic() > deadline:
                    raise SystemExit("the page did not load")
                time.sleep(0.2)
            r = app.driver.execute_async_script(PAGE_SCRIPT, path, base + "/firmware-16M.bin", base + "/tiny",
                                                rounds, reads)
        server.shutdown()
        if "error" in r:
            raise SystemExit("page error: " + r["error"])
        if not r["same"] or r["length"] != SIZE:
            raise SystemExit("the bridge and fetch gave different bytes")

        med = statistics.median
        log_rt, app_rt, tiny = med(r["log"]), med(r["app"]), med(r["tiny"])
        bridge, http_ = med(r["bridge"]), med(r["http"])
        print("bridge benchmark (medians; %d round trips in blocks of 10, %d reads of %d MiB; native base64 decoder: %s)"
              % (rounds, reads, SIZE >> 20, "yes" if r["nativeBase64"] else "no"))
        print("  round trip, plugin:log|log (trivial command)  %8.3f ms" % log_rt)
        print("  round trip, app > getAppVersion (built-in)    %8.3f ms" % app_rt)
        print("  reference: tiny fetch from a local server     %8.3f ms   ratio command/fetch %.2f" % (tiny, log_rt / tiny))
        print("  16 MiB into a Uint8Array through the bridge   %8.1f ms" % bridge)
        print("  16 MiB into a Uint8Array by fetch             %8.1f ms" % http_)
        print("  ratio bridge/fetch                            %8.2f   (target <= 2)" % (bridge / http_))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
