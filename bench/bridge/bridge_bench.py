#!/usr/bin/python3
"""Bridge benchmark, in the real window of the application (through WebKitWebDriver):

  round trip   1000 sequential calls (median of the per-call time of blocks of ten, the
               page's clock being too coarse for a single call) of a trivial command ("plugin:log|log"
               at Trace, which the default level filters out) and of a built-in
               operation (app > getAppVersion), beside the median of a tiny fetch from nginx
               (Debian's nginx-light, HTTP/1.1 keep-alive, on loopback) in the same page;
  file read    a 16 MiB file read into a Uint8Array through the bridge (fs > readFile,
               decoded as ui/host/index.js decodes it), beside fetch() of the same bytes
               from that nginx into a Uint8Array, in the same page and run.

nginx runs from a configuration in a temporary folder, on a free loopback port, in the
foreground of a process of this bench (no system service). Its access log records the
connection of each request; the bench fails unless the page's fetches reused connections,
so the reference is the warm keep-alive path a browser takes, not a new connection each.

The page talks to the relay directly with the DOM events that ui/host/transport.js uses,
and takes its own answers in the capture phase so the page's transport does not parse
them a second time.

usage: bridge_bench.py BUILD_DIR [READS]
"""

import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lib"))
import veluna_e2e as e2e  # noqa: E402

SIZE = 16 << 20
ROUND_TRIP_TARGET = 1.0
READ_TARGET = 1.0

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


NGINX_CONF = """
worker_processes 1;
error_log {dir}/error.log warn;
pid {dir}/nginx.pid;
events {{ worker_connections 256; }}
http {{
    default_type application/octet-stream;
    log_format conn '$connection $connection_requests $uri';
    access_log {dir}/access.log conn;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 300s;
    keepalive_requests 100000;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    server {{
        listen 127.0.0.1:{port};
        root {dir}/www;
        location / {{
            add_header Access-Control-Allow-Origin * always;
            add_header Cache-Control no-store always;
        }}
    }}
}}
"""


class Nginx:
    """nginx in the foreground, serving DIR/www on a free loopback port."""

    def __init__(self, folder):
        self.dir = folder
        self.proc = None
        self.port = None

    def __enter__(self):
        exe = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(exe):
            raise SystemExit("nginx is missing (scripts/setup.sh installs nginx-light)")
        # Its worker may run as an unprivileged user: the files must be readable by anyone.
        os.chmod(self.dir, 0o755)
        for attempt in range(5):
            self.port = e2e.free_tcp_port()
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONF.format(dir=self.dir, port=self.port))
            self.proc = subprocess.Popen([exe, "-p", self.dir, "-e", os.path.join(self.dir, "error.log"),
                                          "-c", conf, "-g", "daemon off;"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return self
                except OSError:
                    time.sleep(0.05)
            self._stop()  # the port was taken meanwhile, or nginx did not start
        raise SystemExit("nginx did not start:\n" + self.errors())

    def errors(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def connections(self, uri):
        """(requests, distinct connections) of the access log for `uri`."""
        seen, requests = set(), 0
        with open(os.path.join(self.dir, "access.log")) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == uri:
                    requests += 1
                    seen.add(parts[0])
        return requests, len(seen)

    def _stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def __exit__(self, *exc):
        self._stop()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.REPO, "build")
    reads = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rounds = 1000
    work = tempfile.mkdtemp(prefix="bridge-bench-")
    try:
        www = os.path.join(work, "www")
        os.makedirs(www)
        data = os.urandom(SIZE)
        path = os.path.join(www, "firmware-16M.bin")
        with open(path, "wb") as f:
            f.write(data)
        with open(os.path.join(www, "tiny"), "wb") as f:
            f.write(b"x")
        for p in (www, path, os.path.join(www, "tiny")):
            os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)

        with Nginx(work) as nginx:
            base = "http://127.0.0.1:%d" % nginx.port
            with e2e.VeLuna(exe=os.path.join(build, "ve-luna"), automation=True, start_timeout=120) as app:
                deadline = time.monotonic() + 60
                while not app.driver.execute_script("return location.href").startswith("http://localhost"):
                    if time.monotonic() > deadline:
                        raise SystemExit("the page did not load")
                    time.sleep(0.2)
                r = app.driver.execute_async_script(PAGE_SCRIPT, path, base + "/firmware-16M.bin", base + "/tiny",
                                                    rounds, reads)
            if "error" in r:
                raise SystemExit("page error: " + r["error"])
            if not r["same"] or r["length"] != SIZE:
                raise SystemExit("the bridge and fetch gave different bytes")
            tiny_requests, tiny_connections = nginx.connections("/tiny")
            big_requests, big_connections = nginx.connections("/firmware-16M.bin")
        # A browser keeps at most a handful of connections to one server; more means each
        # fetch paid for a connection of its own and the reference would flatter us.
        if tiny_requests < rounds or tiny_connections > 6 or big_connections > 6:
            raise SystemExit("the page's fetches did not reuse their connections to nginx: tiny %d requests over %d "
                             "connections, 16 MiB %d over %d" % (tiny_requests, tiny_connections, big_requests,
                                                                 big_connections))

        med = statistics.median
        log_rt, app_rt, tiny = med(r["log"]), med(r["app"]), med(r["tiny"])
        bridge, http_ = med(r["bridge"]), med(r["http"])
        print("bridge benchmark (medians; %d round trips in blocks of 10, %d reads of %d MiB; native base64 decoder: %s)"
              % (rounds, reads, SIZE >> 20, "yes" if r["nativeBase64"] else "no"))
        print("  reference: nginx (HTTP/1.1 keep-alive, loopback): tiny fetches %d requests over %d connections, "
              "16 MiB fetches %d over %d" % (tiny_requests, tiny_connections, big_requests, big_connections))
        print("  round trip, plugin:log|log (trivial command)  %8.3f ms" % log_rt)
        print("  round trip, app > getAppVersion (built-in)    %8.3f ms" % app_rt)
        print("  reference: tiny fetch from nginx              %8.3f ms   ratio command/fetch %.2f   (target <= %g)"
              % (tiny, log_rt / tiny, ROUND_TRIP_TARGET))
        print("  16 MiB into a Uint8Array through the bridge   %8.1f ms" % bridge)
        print("  16 MiB into a Uint8Array by fetch from nginx  %8.1f ms" % http_)
        print("  ratio bridge/fetch                            %8.2f   (target <= %g)" % (bridge / http_, READ_TARGET))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
