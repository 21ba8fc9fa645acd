'use strict';
// The simulator's device side, on loopback without DNS-SD: status WebSocket modes,
// firmware upload modes and what the record file says about them, control commands.
// Run: node --test tests/devsim/

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..');
const DEVSIM = path.join(ROOT, 'tools', 'devsim', 'devsim.js');
const WebSocket = require(path.join(ROOT, 'tools', 'devsim', 'node_modules', 'ws'));

// A loopback address of this run's own, so parallel runs cannot collide on ports.
const HOST = `127.${1 + crypto.randomInt(250)}.${crypto.randomInt(256)}.${1 + crypto.randomInt(250)}`;
const REQUEST = 'GET *.DEVICE.*\n';
// The patterns the page searches the reply with.
const SERIAL_RE = /.DEVICE.SERIAL "([^"]+)"/;
const FIRMWARE_RE = /.DEVICE.FIRMWARE "([^"]+)"/;

const WS_DEVICES = [
  { mode: 'both', port: 20001 }, { mode: 'serial', port: 20002 }, { mode: 'firmware', port: 20003 },
  { mode: 'none', port: 20004 }, { mode: 'silent', port: 20005 }, { mode: 'close', port: 20006 },
  { mode: 'refuse', port: 20007 },
];
const UPLOAD_DEVICES = [
  { mode: 'ok', port: 20101 }, { mode: 'empty', port: 20102 }, { mode: 'busy', port: 20103 },
  { mode: 'slow', port: 20104 }, { mode: 'drop', port: 20105 }, { mode: 'hang', port: 20106 },
  { mode: 'hang', port: 20107, id: 'hang-2' }, { mode: 'hang', port: 20108, id: 'hang-3' },
  { mode: 'ok', port: 20109, id: 'up-delayed', reply_delay_ms: 1500 },
];

const AFTER = ['restart', 'restart_old', 'gone', 'stay'];

let dir;
let sim;
let recordFile;

function scenario() {
  const devices = [];
  for (const d of WS_DEVICES) {
    devices.push({ id: `ws-${d.mode}`, name: `WS ${d.mode}`, host: `ws-${d.mode}`, addresses: [HOST], port: d.port,
      serial: `SER-${d.mode}`, firmware: '1.6.2-rc', ws: d.mode, txt: { vendor_id: '37' } });
  }
  for (const d of UPLOAD_DEVICES) {
    const id = d.id || `up-${d.mode}`;
    devices.push({ id, name: `Upload ${id}`, host: id, addresses: [HOST], port: d.port, upload: d.mode,
      upload_rate: 400000, drop_after: 0.25, reply_delay_ms: d.reply_delay_ms });
  }
  // Two devices on one address and port (an IP conflict): the first listed answers.
  devices.push({ id: 'first', name: 'First <b>&</b>', host: 'first', addresses: [HOST], port: 20201, serial: 'S-FIRST' });
  devices.push({ id: 'second', name: 'Second', host: 'second', addresses: [HOST], port: 20201, serial: 'S-SECOND' });
  devices.push({ id: 'mover', name: 'Mover', host: 'mover', addresses: [HOST], port: 20301 });
  devices.push({ id: 'two-msgs', name: 'Two', host: 'two-msgs', addresses: [HOST], port: 20401,
    ws_reply: ['.DEVICE.MODEL "x"\n', '.DEVICE.SERIAL "LATE"\n'] });
  for (const [i, after] of AFTER.entries()) {
    devices.push({ id: `after-${after}`, name: `After ${after}`, host: `after-${after.replace('_', '-')}`, addresses: [HOST],
      port: 20601 + i, after_upload: after, restart_ms: 300, txt: { vendor_id: '37', firmware_version: '1.4.0' } });
  }
  return { probe: false, devices };
}

class Sim {
  constructor(file, record) {
    this.proc = spawn(process.execPath, [DEVSIM, '--scenario', file, '--no-mdns', '--record', record], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiters = [];
    this.lines = [];
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      const i = this.waiters.findIndex((w) => w.match(msg));
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(msg);
      else this.lines.push(msg);
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
  }

  wait(match) {
    const i = this.lines.findIndex(match);
    if (i >= 0) return Promise.resolve(this.lines.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      this.waiters.push({ match, resolve });
      this.exited.then((code) => reject(new Error(`devsim exited ${code}: ${this.stderr}`)));
    });
  }

  command(cmd) {
    const req = crypto.randomUUID();
    this.proc.stdin.write(JSON.stringify({ ...cmd, req }) + '\n');
    return this.wait((m) => m.req === req);
  }
}

function records() {
  return fs.readFileSync(recordFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function waitRecord(pred) {
  return (await waitRecords(pred, 1))[0];
}

// The simulator writes an upload's record once its answer has gone out, which a busy
// machine may let the sender see first: wait for the records, then judge them.
async function waitRecords(pred, count) {
  for (;;) {
    const found = records().filter(pred);
    if (found.length >= count) return found;
    await new Promise((res) => setTimeout(res, 20));
  }
}

// One status exchange: resolves with what happened on the connection, 150 ms after the
// `want`-th message (so a surplus one still shows), or when the connection ends.
function query(port, request = REQUEST, want = 1) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://${HOST}:${port}/ws`);
    const got = [];
    let opened = false;
    ws.on('open', () => { opened = true; ws.send(request); });
    ws.on('message', (data, isBinary) => {
      got.push(isBinary ? data : data.toString());
      if (got.length === want) setTimeout(() => { ws.close(); resolve({ opened, messages: got }); }, 150);
    });
    ws.on('close', () => resolve({ opened, messages: got, closed: true }));
    ws.on('error', (e) => resolve({ opened, messages: got, error: e.message }));
    ws.silent = () => { ws.terminate(); resolve({ opened, messages: got, silent: true }); };
    query.last = ws;
  });
}

function post(port, body, { headers = {}, abortOn } = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: HOST, port, method: 'POST', path: '/api/firmware',
      headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length, ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', (e) => resolve({ error: e.code || e.message }));
    if (abortOn) abortOn(() => req.destroy());
    req.end(body);
  });
}

// A fresh connection each time: Node's default agent keeps connections alive, and a pooled
// one that the simulator has just cut answers ECONNRESET where a closed port answers
// ECONNREFUSED. The probe is of the port, not of a connection the pool happened to keep.
function get(port, p = '/') {
  return new Promise((resolve) => {
    http.get({ host: HOST, port, path: p, agent: false }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: text, type: res.headers['content-type'] }));
    }).on('error', (e) => resolve({ error: e.code }));
  });
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devsim-test-'));
  const file = path.join(dir, 'scenario.json');
  recordFile = path.join(dir, 'record.jsonl');
  fs.writeFileSync(file, JSON.stringify(scenario()));
  sim = new Sim(file, recordFile);
  const ready = await sim.wait((m) => m.event === 'ready');
  assert.equal(ready.devices, scenario().devices.length);
});

after(async () => {
  if (sim) {
    sim.proc.stdin.write('{"cmd":"quit"}\n');
    await sim.exited;
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

test('status query: each WebSocket mode answers as configured', async () => {
  const cases = [
    { mode: 'both', serial: 'SER-both', firmware: '1.6.2-rc' },
    { mode: 'serial', serial: 'SER-serial', firmware: null },
    { mode: 'firmware', serial: null, firmware: '1.6.2-rc' },
    { mode: 'none', serial: null, firmware: null },
  ];
  for (const c of cases) {
    const port = WS_DEVICES.find((d) => d.mode === c.mode).port;
    const r = await query(port);
    assert.equal(r.opened, true, c.mode);
    assert.equal(r.messages.length, 1, `${c.mode}: one reply`);
    const s = r.messages[0].match(SERIAL_RE);
    const f = r.messages[0].match(FIRMWARE_RE);
    assert.equal(s ? s[1] : null, c.serial, `${c.mode}: serial`);
    assert.equal(f ? f[1] : null, c.firmware, `${c.mode}: firmware`);
    const rec = await waitRecord((x) => x.type === 'ws' && x.device === `ws-${c.mode}`);
    assert.equal(rec.request, REQUEST);
    assert.equal(rec.exact, true);
  }
});

test('status query: silent never answers, close ends the connection without a message, refuse fails the opening', async () => {
  const silentPort = WS_DEVICES.find((d) => d.mode === 'silent').port;
  const pending = query(silentPort);
  await waitRecord((x) => x.type === 'ws' && x.device === 'ws-silent' && x.outcome === 'silent');
  await new Promise((res) => setTimeout(res, 200));
  query.last.silent();
  const silent = await pending;
  assert.equal(silent.opened, true);
  assert.deepEqual(silent.messages, []);

  const closed = await query(WS_DEVICES.find((d) => d.mode === 'close').port);
  assert.equal(closed.closed, true);
  assert.deepEqual(closed.messages, []);

  const refused = await query(WS_DEVICES.find((d) => d.mode === 'refuse').port);
  assert.equal(refused.opened, false);
  assert.ok(refused.error, 'opening fails');
});

test('status query: a request other than the status request gets no values; only the first message counts for the page', async () => {
  const wrong = await query(WS_DEVICES[0].port, 'GET *.DEVICE.*');
  assert.equal(wrong.messages.length, 1);
  assert.doesNotMatch(wrong.messages[0], SERIAL_RE);
  const rec = await waitRecord((x) => x.type === 'ws' && x.request === 'GET *.DEVICE.*');
  assert.equal(rec.exact, false);

  const two = await query(20401, REQUEST, 2);
  assert.equal(two.messages.length, 2, 'ws_reply sends every listed message');
  assert.doesNotMatch(two.messages[0], SERIAL_RE);
  assert.match(two.messages[1], SERIAL_RE);
});

test('upload: each mode answers as configured and the record holds bytes, hash and headers', async () => {
  const body = crypto.randomBytes(300000);
  const sha = crypto.createHash('sha256').update(body).digest('hex');
  const cases = [
    { mode: 'ok', status: 200, text: 'OK\n', outcome: 'ok' },
    { mode: 'empty', status: 204, text: '', outcome: 'ok' },
    { mode: 'busy', status: 500, text: 'busy', outcome: 'error' },
    { mode: 'slow', status: 200, text: 'OK\n', outcome: 'ok' },
  ];
  for (const c of cases) {
    const port = UPLOAD_DEVICES.find((d) => d.mode === c.mode).port;
    const r = await post(port, body, { headers: { 'X-Test': c.mode } });
    assert.equal(r.status, c.status, c.mode);
    assert.equal(r.body, c.text, c.mode);
    const rec = await waitRecord((x) => x.type === 'upload' && x.device === `up-${c.mode}`);
    assert.equal(rec.bytes, body.length, c.mode);
    assert.equal(rec.sha256, sha, c.mode);
    assert.equal(rec.content_length, body.length);
    assert.equal(rec.headers['content-type'], 'application/octet-stream');
    assert.equal(rec.headers['x-test'], c.mode);
    assert.equal(rec.status, c.status);
    assert.equal(rec.outcome, c.outcome);
    assert.equal(rec.body_complete, true);
    assert.ok(rec.end >= rec.start);
  }
});

test('upload: drop cuts the connection mid-body, hang takes the body and never answers', async () => {
  const body = crypto.randomBytes(400000);
  const dropped = await post(UPLOAD_DEVICES.find((d) => d.mode === 'drop').port, body);
  assert.ok(dropped.error, `sender sees a broken connection, got ${JSON.stringify(dropped)}`);
  const drec = await waitRecord((x) => x.type === 'upload' && x.device === 'up-drop');
  assert.equal(drec.outcome, 'dropped');
  assert.ok(drec.bytes >= 100000 && drec.bytes < body.length, `dropped after a quarter, got ${drec.bytes}`);
  assert.equal(drec.status, null);

  let abort;
  const hung = post(UPLOAD_DEVICES.find((d) => d.mode === 'hang').port, body, { abortOn: (f) => { abort = f; } });
  const h = await waitRecord((x) => x.type === 'upload_hang' && x.device === 'up-hang');
  assert.equal(h.bytes, body.length);
  assert.equal((await sim.command({ cmd: 'stats' })).uploads.active, 1, 'still open');
  abort();
  assert.ok((await hung).error);
  const hrec = await waitRecord((x) => x.type === 'upload' && x.device === 'up-hang');
  assert.equal(hrec.outcome, 'client-closed');
  assert.equal(hrec.status, null);
});

test('upload: the highest number of uploads at once is counted across devices', async () => {
  await sim.command({ cmd: 'reset_stats' });
  const body = crypto.randomBytes(1000);
  const aborts = [];
  const ports = UPLOAD_DEVICES.filter((d) => d.mode === 'hang').map((d) => d.port);
  const ids = UPLOAD_DEVICES.filter((d) => d.mode === 'hang').map((d) => d.id || 'up-hang');
  const t0 = Date.now();
  const pending = ports.map((p) => post(p, body, { abortOn: (f) => aborts.push(f) }));
  for (const id of ids) await waitRecord((x) => x.type === 'upload_hang' && x.device === id && x.at >= t0);
  let stats = await sim.command({ cmd: 'stats' });
  assert.equal(stats.uploads.active, 3);
  assert.equal(stats.uploads.max_concurrent, 3);
  aborts.forEach((f) => f());
  await Promise.all(pending);
  for (;;) {
    stats = await sim.command({ cmd: 'stats' });
    if (stats.uploads.active === 0) break;
    await new Promise((res) => setTimeout(res, 20));
  }
  assert.equal(stats.uploads.max_concurrent, 3, 'the maximum stays');
});

test('upload: a device that answers some time after the body keeps uploads of one batch open together', async () => {
  const body = crypto.randomBytes(2000);
  const results = await Promise.all([post(20109, body), post(20109, body)]);
  assert.deepEqual(results.map((r) => r.status), [200, 200]);
  const recs = await waitRecords((x) => x.type === 'upload' && x.device === 'up-delayed', 2);
  assert.equal(recs.length, 2);
  assert.ok(recs[0].start < recs[1].end && recs[1].start < recs[0].end, 'the two uploads overlap');
  assert.ok(recs.every((r) => r.body_complete && r.outcome === 'ok'));
});

test('web interface names the device, escaped; two devices on one address and port: the first answers', async () => {
  const page = await get(20201);
  assert.equal(page.status, 200);
  assert.match(page.type, /text\/html/);
  assert.match(page.body, /First &lt;b&gt;&amp;&lt;\/b&gt;/);
  assert.match(page.body, /S-FIRST/);
  assert.doesNotMatch(page.body, /<b>&<\/b>/);
  assert.equal((await get(20201, '/nothing')).status, 404);
  const r = await query(20201);
  assert.match(r.messages[0], /SERIAL "S-FIRST"/);
});

test('control: set changes behaviour at run time; bad commands are answered with an error', async () => {
  let r = await sim.command({ cmd: 'set', id: 'ws-both', ws: 'serial', serial: 'CHANGED' });
  assert.equal(r.ok, true);
  const q = await query(WS_DEVICES[0].port);
  assert.match(q.messages[0], /SERIAL "CHANGED"/);
  assert.doesNotMatch(q.messages[0], FIRMWARE_RE);
  await sim.command({ cmd: 'set', id: 'ws-both', ws: 'both', serial: 'SER-both' });

  const bad = [
    [{ cmd: 'set', id: 'ws-both', ws: 'loud' }, /ws mode/],
    [{ cmd: 'leave', id: 'nobody' }, /no device "nobody"/],
    [{ cmd: 'frobnicate' }, /unknown command/],
    [{ cmd: 'announce', id: 'mover', port: 70000 }, /port/],
    [{ cmd: 'add', device: { id: 'x', name: 'X', host: 'bad host', addresses: [HOST] } }, /host/],
  ];
  for (const [cmd, re] of bad) {
    r = await sim.command(cmd);
    assert.equal(r.ok, false, JSON.stringify(cmd));
    assert.match(r.error, re);
  }
  sim.proc.stdin.write('not json\n');
  const parseErr = await sim.wait((m) => m.ok === false && /bad command/.test(m.error));
  assert.ok(parseErr);
});

test('control: leave closes the device, announce brings it back on a new port, add serves a new device', async () => {
  assert.equal((await get(20301)).status, 200);
  let r = await sim.command({ cmd: 'leave', id: 'mover' });
  assert.equal(r.ok, true);
  assert.equal((await get(20301)).error, 'ECONNREFUSED');
  const listed = (await sim.command({ cmd: 'list' })).devices.find((d) => d.id === 'mover');
  assert.equal(listed.state, 'left');
  assert.equal((await sim.command({ cmd: 'leave', id: 'mover' })).ok, false, 'cannot leave twice');

  r = await sim.command({ cmd: 'announce', id: 'mover', port: 20302, txt: { k: 'v' } });
  assert.equal(r.ok, true);
  assert.equal((await get(20302)).status, 200);
  assert.equal((await get(20301)).error, 'ECONNREFUSED');
  r = await sim.command({ cmd: 'announce', id: 'mover', port: 20303 });
  assert.equal(r.ok, true, 'an online device moves too');
  assert.equal((await get(20303)).status, 200);
  assert.equal((await get(20302)).error, 'ECONNREFUSED');

  r = await sim.command({ cmd: 'add', device: { id: 'late', name: 'Late', host: 'late', addresses: [HOST], port: 20501, serial: 'S-LATE' } });
  assert.equal(r.ok, true);
  assert.match((await query(20501)).messages[0], /SERIAL "S-LATE"/);
  assert.equal((await sim.command({ cmd: 'add', device: { id: 'late', name: 'L2', host: 'late2', addresses: [HOST], port: 20502 } })).ok, false);
});

test('after an upload: restart with the image\'s version, restart with the old one, gone for good, or stay', async () => {
  const image = Buffer.concat([Buffer.from('VE-LUNA sample firmware KestrelConnect-1.5.0.bin\n'), crypto.randomBytes(5000)]);
  // [after_upload, version it comes back with (null: not back), whether it left at all]
  const cases = [['restart', '1.5.0', true], ['restart_old', '1.4.0', true], ['gone', null, true], ['stay', null, false]];
  for (const [after, back, leaves] of cases) {
    const port = 20601 + AFTER.indexOf(after);
    const answer = await post(port, image);
    assert.equal(answer.status, 200, after);
    if (!leaves) {
      assert.equal((await query(port)).messages.length, 1, `${after}: still answering`);
      continue;
    }
    const restart = await waitRecord((x) => x.type === 'restart' && x.device === `after-${after}`);
    assert.deepEqual([restart.image_version, restart.back_with], ['1.5.0', back], after);
    await waitRecord((x) => x.type === 'leave' && x.device === `after-${after}`);
    if (back === null) {
      const listed = (await sim.command({ cmd: 'list' })).devices.find((d) => d.id === `after-${after}`);
      assert.equal(listed.state, 'left', after);
      assert.ok((await get(port)).error, `${after}: its server is closed`);
      continue;
    }
    const again = await waitRecord((x) => x.type === 'reannounce' && x.device === `after-${after}`);
    assert.equal(again.txt.firmware_version, back, after);
    const status = await query(port);
    assert.equal(status.messages[0].match(FIRMWARE_RE)[1], back, `${after}: the device answers its version`);
  }
  const uploads = await waitRecords((x) => x.type === 'upload' && x.device.startsWith('after-'), 4);
  assert.equal(uploads.length, 4, 'one transfer each');
});

test('a bad scenario stops the simulator with a message', async () => {
  const cases = [
    [{ devices: [{ name: 'A', addresses: ['127.0.0.1'] }] }, /"host" is required/],
    [{ devices: [{ name: 'A', host: 'a', addresses: ['127.0.0.1'], ws: 'loud' }] }, /ws mode "loud"/],
    [{ devices: [{ name: 'A', host: 'a', addresses: ['not-an-ip'] }] }, /not an IP address/],
    [{ devices: [{ name: 'A', host: 'a', addresses: ['127.0.0.1'] }, { name: 'B', host: 'a', addresses: ['127.0.0.1'] }] }, /two devices/],
    [{ devices: [{ name: 'A', host: 'a', addresses: ['127.0.0.1'], ttl: { srv: 0 } }] }, /ttl.srv/],
    [{ devices: [{ name: 'A', host: 'a', addresses: [HOST], port: 20201 }] }, /cannot listen/],
  ];
  for (const [doc, re] of cases) {
    const f = path.join(dir, 'bad.json');
    fs.writeFileSync(f, JSON.stringify(doc));
    const p = spawn(process.execPath, [DEVSIM, '--scenario', f, '--no-mdns'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((res) => p.on('exit', res));
    assert.equal(code, 1, JSON.stringify(doc));
    assert.match(err, re);
  }
});
