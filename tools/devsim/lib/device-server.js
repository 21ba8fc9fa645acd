'use strict';
// The device side that the application talks to directly: the status WebSocket at /ws,
// the web interface at / and the firmware upload at POST /api/firmware.
//
// One HTTP server per address and port. Two devices that share an address and port (an
// IP conflict) share the server; the device that came first answers, as on a real
// network where one of the two wins the address.

const http = require('http');
const fs = require('fs');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');
const { localAddressTable } = require('./advertiser');

const STATUS_REQUEST = 'GET *.DEVICE.*\n';

function now() {
  return performance.timeOrigin + performance.now();
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function statusReply(device) {
  if (device.ws_reply) return device.ws_reply;
  const lines = [`.DEVICE.NAME "${device.name}"`, `.DEVICE.MODEL "${device.model}"`];
  if (device.ws === 'both' || device.ws === 'serial') lines.push(`.DEVICE.SERIAL "${device.serial}"`);
  if (device.ws === 'both' || device.ws === 'firmware') lines.push(`.DEVICE.FIRMWARE "${device.firmware}"`);
  lines.push('.DEVICE.STATE "ready"');
  return [lines.join('\n') + '\n'];
}

function webPage(device) {
  if (device.web_page) return fs.readFileSync(device.web_page);
  const rows = [
    ['Model', device.model], ['Serial number', device.serial], ['Firmware', device.firmware],
    ['Host', device.host + '.local.'], ['Addresses', device.addresses.join(', ')], ['Port', device.port],
  ].map(([k, v]) => `<tr><th>${escapeHtml(k)}</th><td>${escapeHtml(v)}</td></tr>`).join('\n');
  return Buffer.from(`<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(device.name)}</title>
<style>
body{font-family:sans-serif;background:#1e1e24;color:#eee;margin:0;padding:24px}
h1{font-size:20px;margin:0 0 4px} .sub{opacity:.6;margin-bottom:20px}
table{border-collapse:collapse} th{text-align:left;padding:4px 16px 4px 0;opacity:.7;font-weight:normal}
.meters{display:flex;gap:12px;margin-top:24px} .ch{width:60px;text-align:center}
.bar{height:120px;background:#333;border-radius:4px;position:relative;overflow:hidden}
.bar i{position:absolute;bottom:0;left:0;right:0;background:#85AF58}
</style></head><body>
<h1 id="device-name">${escapeHtml(device.name)}</h1>
<div class="sub">Simulated device web interface</div>
<table>${rows}</table>
<div class="meters">${[1, 2, 3, 4].map((c) => `<div class="ch"><div class="bar"><i style="height:${20 + 15 * c}%"></i></div>CH ${c}</div>`).join('')}</div>
</body></html>
`);
}

class DeviceServers {
  // recorder: Recorder; log: function(text)
  constructor(recorder, log) {
    this.recorder = recorder;
    this.log = log;
    this.servers = new Map(); // "addr|port" -> { server, devices: [], sockets: Set }
    this.wss = new WebSocketServer({ noServer: true });
    this.uploads = { active: 0, max: 0, total: 0, byDevice: new Map() };
    this.wsStats = { queries: 0, byDevice: new Map() };
    // Called with (device, first bytes of the image) after a successful upload's answer.
    this.onUploaded = null;
  }

  // Starts serving a device on each of its addresses.
  async start(device) {
    const table = localAddressTable();
    for (const address of device.addresses) {
      const key = `${address}|${device.port}`;
      const existing = this.servers.get(key);
      if (existing) {
        existing.devices.push(device);
        continue;
      }
      const entry = { server: null, devices: [device], sockets: new Set(), key };
      this.servers.set(key, entry);
      const found = table.get(address.toLowerCase());
      // A link-local IPv6 address is only bindable together with its interface.
      const host = found && found.scopeid && /^fe[89ab]/i.test(address) ? `${address}%${found.iface}` : address;
      entry.server = http.createServer((req, res) => this._request(entry, req, res));
      entry.server.on('upgrade', (req, socket, head) => this._upgrade(entry, req, socket, head));
      entry.server.on('connection', (s) => { entry.sockets.add(s); s.on('close', () => entry.sockets.delete(s)); });
      entry.server.keepAliveTimeout = 5000;
      entry.server.requestTimeout = 0; // slow and hanging uploads are the point
      try {
        await new Promise((resolve, reject) => {
          entry.server.once('error', reject);
          entry.server.listen({ host, port: device.port, exclusive: true }, () => {
            entry.server.removeListener('error', reject);
            resolve();
          });
        });
      } catch (e) {
        this.servers.delete(key);
        throw new Error(`device ${device.id}: cannot listen on ${host} port ${device.port}: ${e.message}`);
      }
    }
  }

  // Stops serving a device: its servers close (connections are cut) unless another device
  // still shares them.
  async stop(device) {
    const closing = [];
    for (const [key, entry] of this.servers) {
      const i = entry.devices.indexOf(device);
      if (i < 0) continue;
      entry.devices.splice(i, 1);
      if (entry.devices.length > 0) continue;
      this.servers.delete(key);
      closing.push(new Promise((resolve) => {
        entry.server.close(() => resolve());
        for (const s of entry.sockets) s.destroy();
      }));
    }
    await Promise.all(closing);
  }

  async stopAll() {
    const all = new Set();
    for (const entry of this.servers.values()) for (const d of entry.devices) all.add(d);
    for (const d of all) await this.stop(d);
  }

  _request(entry, req, res) {
    const device = entry.devices[0];
    const url = (req.url || '/').split('?')[0];
    if (req.method === 'POST' && url === '/api/firmware') {
      this._upload(device, entry, req, res);
      return;
    }
    if ((req.method === 'GET' || req.method === 'HEAD') && (url === '/' || url === '/index.html')) {
      let body;
      try {
        body = webPage(device);
      } catch (e) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(`cannot read web page: ${e.message}\n`);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    req.resume();
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
  }

  _upgrade(entry, req, socket, head) {
    const device = entry.devices[0];
    const url = (req.url || '/').split('?')[0];
    socket.on('error', () => {});
    if (url !== '/ws' || device.ws === 'refuse') {
      if (url !== '/ws') socket.write('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      socket.destroy();
      this.recorder.write({ type: 'ws', device: device.id, path: url, mode: device.ws, outcome: 'refused' });
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const base = { type: 'ws', device: device.id, address: req.socket.localAddress, port: device.port, mode: device.ws };
      if (device.ws === 'close') {
        ws.close(1000);
        this.recorder.write({ ...base, outcome: 'closed' });
        return;
      }
      ws.on('error', () => {});
      ws.on('message', (data, isBinary) => {
        const request = isBinary ? null : data.toString('utf8');
        const exact = request === STATUS_REQUEST;
        this.wsStats.queries++;
        this.wsStats.byDevice.set(device.id, (this.wsStats.byDevice.get(device.id) || 0) + 1);
        if (device.ws === 'silent') {
          this.recorder.write({ ...base, request, exact, outcome: 'silent' });
          return;
        }
        const replies = exact ? statusReply(device) : ['ERROR "unknown request"\n'];
        for (const r of replies) ws.send(device.ws_binary ? Buffer.from(r, 'utf8') : r, { binary: !!device.ws_binary });
        this.recorder.write({ ...base, request, exact, outcome: exact ? 'answered' : 'unknown-request', reply: replies });
      });
    });
  }

  _upload(device, entry, req, res) {
    const u = this.uploads;
    u.active++;
    u.total++;
    u.max = Math.max(u.max, u.active);
    const start = now();
    const mode = device.upload;
    const declared = req.headers['content-length'] !== undefined ? Number(req.headers['content-length']) : null;
    const rec = {
      type: 'upload', device: device.id, address: req.socket.localAddress, port: device.port, mode,
      start, headers: req.headers, content_length: declared, concurrent_at_start: u.active,
    };
    this.recorder.write({ ...rec, type: 'upload_start' });
    const hash = crypto.createHash('sha256');
    let head = Buffer.alloc(0); // the image's first bytes, which name its version
    let bytes = 0;
    let done = false;
    let bodyComplete = false;
    const dropAt = mode === 'drop'
      ? (device.drop_after <= 1 ? Math.max(1, Math.floor((declared || 65536) * device.drop_after)) : device.drop_after)
      : Infinity;
    const finish = (outcome, status, body) => {
      if (done) return;
      done = true;
      u.active--;
      const end = now();
      const stats = u.byDevice.get(device.id) || { count: 0, bytes: 0, last_sha256: null, outcomes: {} };
      stats.count++;
      stats.bytes += bytes;
      stats.last_sha256 = hash.copy().digest('hex');
      stats.outcomes[outcome] = (stats.outcomes[outcome] || 0) + 1;
      u.byDevice.set(device.id, stats);
      this.recorder.write({
        ...rec, end, duration_ms: Math.round(end - start), bytes, sha256: stats.last_sha256,
        body_complete: bodyComplete, status: status === undefined ? null : status, response: body === undefined ? null : body,
        outcome, max_concurrent: u.max,
      });
      if (outcome === 'ok' && this.onUploaded) this.onUploaded(device, head);
    };
    // The request object reports 'close' also after a complete body, so a sender that
    // gives up is seen on the connection itself.
    req.socket.once('close', () => finish(bodyComplete ? 'client-closed' : 'aborted'));
    req.on('data', (chunk) => {
      if (head.length < 256) head = Buffer.concat([head, chunk.subarray(0, 256 - head.length)]);
      bytes += chunk.length;
      hash.update(chunk);
      if (bytes >= dropAt) {
        finish('dropped');
        req.socket.destroy();
        return;
      }
      if (mode === 'slow') {
        // Take the body at a fixed rate so the sender's progress moves visibly.
        const due = start + (bytes / device.upload_rate) * 1000;
        const wait = due - now();
        if (wait > 5) {
          req.pause();
          setTimeout(() => req.resume(), wait);
        }
      }
    });
    req.on('end', () => {
      bodyComplete = true;
      if (device.reply_delay_ms > 0 && mode !== 'hang') setTimeout(answer, device.reply_delay_ms);
      else answer();
    });
    // A device takes a while to check and store the image before it answers.
    const answer = () => {
      if (done) return;
      const reply = (status, body, headers) => {
        res.once('finish', () => finish(status >= 200 && status < 300 ? 'ok' : 'error', status, body || ''));
        res.writeHead(status, headers);
        res.end(body);
      };
      switch (mode) {
        case 'ok':
        case 'slow':
          reply(200, 'OK\n', { 'Content-Type': 'text/plain; charset=utf-8' });
          break;
        case 'empty':
          reply(204, undefined, {});
          break;
        case 'busy':
          reply(500, 'busy', { 'Content-Type': 'text/plain' });
          break;
        case 'hang':
          // The body was taken; no answer ever comes. The record is written when the
          // sender gives up and closes the connection.
          this.recorder.write({ ...rec, type: 'upload_hang', at: now(), bytes, sha256: hash.copy().digest('hex') });
          break;
        default:
          reply(500, 'unknown mode', {});
      }
    };
  }

  stats() {
    return {
      uploads: {
        active: this.uploads.active,
        max_concurrent: this.uploads.max,
        total: this.uploads.total,
        by_device: Object.fromEntries(this.uploads.byDevice),
      },
      ws: { queries: this.wsStats.queries, by_device: Object.fromEntries(this.wsStats.byDevice) },
    };
  }

  resetStats() {
    this.uploads.max = this.uploads.active;
    this.uploads.total = 0;
    this.uploads.byDevice.clear();
    this.wsStats.queries = 0;
    this.wsStats.byDevice.clear();
  }
}

module.exports = { DeviceServers, STATUS_REQUEST, statusReply };
