'use strict';
// A second DNS-SD responder for the simulator: one host that holds every simulated
// service and answers a browse with all of them at once, as a gateway or a rack
// controller does. A query for the service type gets every instance's PTR with its SRV,
// TXT and address records beside it, packed as tightly as a link allows and sent back to
// back: the burst a querier's receive path has to take. The ciao responder
// (advertiser.js) stays the default; this one takes the same calls.
//
// RFC 6762 as far as a burst needs it: QU questions answered at once by unicast, QM ones
// by multicast after 20-120 ms, known answers left out (also over truncated queries,
// collected for 400 ms), two announcements one second apart, goodbyes with TTL 0.
// IPv4 only on the wire; a device's IPv6 addresses still go out as AAAA records.

const dgram = require('dgram');
const net = require('net');
const os = require('os');
const { txtBuffers, localAddressTable, SERVICE_TYPE } = require('./advertiser');

const GROUP = '224.0.0.251';
const PORT = 5353;
const TYPE_NAME = `_${SERVICE_TYPE}._tcp.local`;
const PAYLOAD = 1440; // one datagram on a 1500-byte link
const T = { A: 1, PTR: 12, TXT: 16, AAAA: 28, SRV: 33, ANY: 255 };

function lower(name) {
  return name.toLowerCase().replace(/\.$/, '');
}

// Wire encoder with name compression (whole suffixes already written).
class Packet {
  constructor(flags) {
    this.parts = [];
    this.size = 12;
    this.names = new Map();
    this.flags = flags;
    this.answers = 0;
  }

  _name(name, offset) {
    const labels = name.replace(/\.$/, '').split('.');
    const out = [];
    for (let i = 0; i < labels.length; i++) {
      const suffix = labels.slice(i).join('.').toLowerCase();
      const at = this.names.get(suffix);
      if (at !== undefined) {
        out.push(Buffer.from([0xc0 | (at >> 8), at & 0xff]));
        return Buffer.concat(out);
      }
      const pos = offset + out.reduce((n, b) => n + b.length, 0);
      if (pos < 0x3fff) this.names.set(suffix, pos);
      const raw = Buffer.from(labels[i], 'utf8');
      out.push(Buffer.from([raw.length]), raw);
    }
    out.push(Buffer.from([0]));
    return Buffer.concat(out);
  }

  // Encodes the records as answers; false (nothing added) when they would not fit.
  add(records) {
    const saved = new Map(this.names);
    const bufs = [];
    let size = this.size;
    for (const r of records) {
      const owner = this._name(r.name, size);
      size += owner.length + 10;
      let data;
      if (r.type === T.PTR) data = this._name(r.data, size);
      else if (r.type === T.SRV) {
        const head = Buffer.alloc(6);
        head.writeUInt16BE(0, 0);
        head.writeUInt16BE(0, 2);
        head.writeUInt16BE(r.data.port, 4);
        data = Buffer.concat([head, this._name(r.data.target, size + 6)]);
      } else if (r.type === T.TXT) {
        data = Buffer.concat(r.data.length ? r.data.map((b) => Buffer.concat([Buffer.from([b.length]), b])) : [Buffer.from([0])]);
      } else if (r.type === T.A) data = Buffer.from(r.data.split('.').map(Number));
      else data = ipv6Bytes(r.data);
      const fixed = Buffer.alloc(10);
      fixed.writeUInt16BE(r.type, 0);
      fixed.writeUInt16BE(r.flush ? 0x8001 : 1, 2);
      fixed.writeUInt32BE(r.ttl, 4);
      fixed.writeUInt16BE(data.length, 8);
      bufs.push(owner, fixed, data);
      size += data.length;
    }
    if (size > PAYLOAD && this.answers) {
      this.names = saved;
      return false;
    }
    this.parts.push(...bufs);
    this.size = size;
    this.answers += records.length;
    return true;
  }

  empty() {
    return this.answers === 0;
  }

  wire() {
    const head = Buffer.alloc(12);
    head.writeUInt16BE(this.flags, 2);
    head.writeUInt16BE(this.answers, 6);
    return Buffer.concat([head, ...this.parts]);
  }
}

function ipv6Bytes(text) {
  const [head, tail] = text.split('::');
  const h = head ? head.split(':') : [];
  const t = tail !== undefined && tail ? tail.split(':') : [];
  const groups = tail === undefined ? h : [...h, ...Array(8 - h.length - t.length).fill('0'), ...t];
  const out = Buffer.alloc(16);
  groups.forEach((g, i) => out.writeUInt16BE(parseInt(g, 16), i * 2));
  return out;
}

// Reads a name at `offset` (pointers followed, at most 64 hops).
function readName(buf, offset) {
  const labels = [];
  let end = -1;
  for (let hops = 0; hops < 64; hops++) {
    if (offset >= buf.length) return null;
    const len = buf[offset];
    if (len === 0) {
      return { name: labels.join('.'), end: end < 0 ? offset + 1 : end };
    }
    if ((len & 0xc0) === 0xc0) {
      if (offset + 1 >= buf.length) return null;
      if (end < 0) end = offset + 2;
      offset = ((len & 0x3f) << 8) | buf[offset + 1];
      continue;
    }
    if (offset + 1 + len > buf.length) return null;
    labels.push(buf.toString('utf8', offset + 1, offset + 1 + len));
    offset += 1 + len;
  }
  return null;
}

// Questions and the PTR known answers of a query; null when it is not one.
function parseQuery(buf) {
  if (buf.length < 12) return null;
  const flags = buf.readUInt16BE(2);
  if (flags & 0x8000) return null;
  const qd = buf.readUInt16BE(4);
  const an = buf.readUInt16BE(6);
  let at = 12;
  const questions = [];
  for (let i = 0; i < qd; i++) {
    const n = readName(buf, at);
    if (!n || n.end + 4 > buf.length) return null;
    questions.push({ name: lower(n.name), type: buf.readUInt16BE(n.end), unicast: (buf.readUInt16BE(n.end + 2) & 0x8000) !== 0 });
    at = n.end + 4;
  }
  const known = new Set();
  for (let i = 0; i < an; i++) {
    const n = readName(buf, at);
    if (!n || n.end + 10 > buf.length) break;
    const type = buf.readUInt16BE(n.end);
    const len = buf.readUInt16BE(n.end + 8);
    const data = n.end + 10;
    if (data + len > buf.length) break;
    if (type === T.PTR) {
      const target = readName(buf, data);
      if (target) known.add(lower(target.name));
    }
    at = data + len;
  }
  return { questions, known, truncated: (flags & 0x0200) !== 0 };
}

class BurstResponder {
  // options: { interfaces: [names] }
  constructor(options) {
    this.interfaces = options.interfaces || [];
    this.services = new Map(); // instance name (lower case) -> handle
    this.pendingKnown = new Map(); // "addr:port" -> { known, questions, timer }
    this.sock = dgram.createSocket({ type: 'udp4', reuseAddr: true });
    this.sock.on('error', (e) => process.stderr.write(`devsim: burst responder: ${e.message}\n`));
    this.sock.on('message', (msg, rinfo) => this._onMessage(msg, rinfo));
    this.ready = new Promise((resolve, reject) => {
      this.sock.once('error', reject);
      this.sock.bind(PORT, () => {
        this.sock.setMulticastTTL(255);
        this.sock.setMulticastLoopback(false);
        for (const name of this.interfaces) {
          const v4 = this._v4(name);
          if (!v4) continue;
          this.sock.addMembership(GROUP, v4);
          if (!this.out) {
            this.out = v4;
            this.sock.setMulticastInterface(v4);
          }
        }
        resolve();
      });
    });
  }

  _v4(iface) {
    const infos = os.networkInterfaces()[iface] || [];
    const a = infos.find((i) => i.family === 'IPv4' || i.family === 4);
    return a ? a.address : null;
  }

  interfaceNames() {
    return this.interfaces.slice();
  }

  create(device) {
    const table = localAddressTable();
    for (const address of device.addresses) {
      if (!table.has(address.toLowerCase())) throw new Error(`device ${device.id}: address ${address} is on no local interface`);
    }
    return { device, announced: false, key: lower(`${device.name}.${TYPE_NAME}`) };
  }

  _records(handle, ttlOverride) {
    const d = handle.device;
    const ttl = (k) => (ttlOverride !== undefined ? ttlOverride : d.ttl[k]);
    const instance = `${d.name}.${TYPE_NAME}`;
    const host = `${d.host}.local`;
    const answer = [{ name: TYPE_NAME, type: T.PTR, ttl: ttl('ptr'), data: instance }];
    const extra = [
      { name: instance, type: T.SRV, ttl: ttl('srv'), flush: true, data: { port: d.port, target: host } },
      { name: instance, type: T.TXT, ttl: ttl('txt'), flush: true, data: txtBuffers(d.txt) },
      ...d.addresses.map((a) => ({ name: host, type: net.isIPv4(a) ? T.A : T.AAAA, ttl: ttl('address'), flush: true, data: a })),
    ];
    return { answer, extra };
  }

  // Every handle's records, packed into as few datagrams as fit; all go out at once.
  _send(handles, to, ttlOverride) {
    const packets = [];
    let p = new Packet(0x8400);
    for (const h of handles) {
      const { answer, extra } = this._records(h, ttlOverride);
      // A service's records stay in one datagram: each datagram resolves what it names.
      const group = [...answer, ...extra];
      if (!p.add(group)) {
        packets.push(p);
        p = new Packet(0x8400);
        p.add(group);
      }
    }
    if (!p.empty()) packets.push(p);
    for (const packet of packets) {
      this.sock.send(packet.wire(), to ? to.port : PORT, to ? to.address : GROUP);
    }
    return packets.length;
  }

  _onMessage(msg, rinfo) {
    const q = parseQuery(msg);
    if (!q) return;
    const from = `${rinfo.address}:${rinfo.port}`;
    const pending = this.pendingKnown.get(from);
    if (pending) {
      // RFC 6762 §7.2: the rest of a truncated query's known answers.
      for (const k of q.known) pending.known.add(k);
      pending.questions.push(...q.questions);
      if (q.truncated) {
        clearTimeout(pending.timer);
        pending.timer = setTimeout(() => this._flush(from), 400);
      }
      return;
    }
    if (q.truncated) {
      const entry = { known: q.known, questions: q.questions, rinfo };
      entry.timer = setTimeout(() => this._flush(from), 400);
      this.pendingKnown.set(from, entry);
      return;
    }
    this._answer(q.questions, q.known, rinfo);
  }

  _flush(from) {
    const entry = this.pendingKnown.get(from);
    this.pendingKnown.delete(from);
    if (entry) this._answer(entry.questions, entry.known, entry.rinfo);
  }

  _answer(questions, known, rinfo) {
    const chosen = new Set();
    let unicast = rinfo.port !== PORT; // a one-shot querier (RFC 6762 §6.7)
    for (const q of questions) {
      if (q.unicast) unicast = true;
      if (q.name === lower(TYPE_NAME) && (q.type === T.PTR || q.type === T.ANY)) {
        for (const h of this.services.values()) if (h.announced && !known.has(h.key)) chosen.add(h);
      } else {
        for (const h of this.services.values()) {
          if (!h.announced) continue;
          if (q.name === h.key || q.name === lower(`${h.device.host}.local`)) chosen.add(h);
        }
      }
    }
    if (!chosen.size) return;
    const list = [...chosen];
    if (unicast) this._send(list, rinfo);
    else setTimeout(() => this._send(list.filter((h) => h.announced)), 20 + Math.floor(Math.random() * 100));
  }

  async announce(handle) {
    await this.ready;
    this.services.set(handle.key, handle);
    handle.announced = true;
    this._send([handle]);
    handle.again = setTimeout(() => { if (handle.announced) this._send([handle]); }, 1000);
  }

  async leave(handle) {
    if (!handle.announced) return;
    clearTimeout(handle.again);
    handle.announced = false;
    this.services.delete(handle.key);
    this._send([handle], null, 0);
  }

  async vanish(handle) {
    clearTimeout(handle.again);
    handle.announced = false;
    this.services.delete(handle.key);
  }

  async update(handle, { port, txt }) {
    if (port !== undefined) handle.device.port = port;
    if (txt !== undefined) handle.device.txt = txt;
    if (!handle.announced) return;
    this._send([handle]);
    await new Promise((r) => setTimeout(r, 1000));
    if (handle.announced) this._send([handle]);
  }

  async shutdown() {
    await this.ready;
    const all = [...this.services.values()].filter((h) => h.announced);
    for (const h of all) {
      clearTimeout(h.again);
      h.announced = false;
    }
    if (all.length) this._send(all, null, 0);
    for (const p of this.pendingKnown.values()) clearTimeout(p.timer);
    await new Promise((r) => setTimeout(r, 50)); // the goodbyes leave before the socket closes
    this.sock.close();
  }
}

module.exports = { BurstResponder, parseQuery, Packet };
