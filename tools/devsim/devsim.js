#!/usr/bin/env node
'use strict';
// Device simulator: announces devices by DNS-SD and answers as they do (status
// WebSocket, web interface, firmware upload). Usage and file formats: README.md.

const fs = require('fs');
const net = require('net');
const readline = require('readline');
const { execFileSync } = require('child_process');
const { loadScenario, normalizeDevice, WS_MODES, UPLOAD_MODES, AFTER_UPLOAD } = require('./lib/scenario');
const { Advertiser, localAddressTable } = require('./lib/advertiser');
const { BurstResponder } = require('./lib/burst-responder');
const { DeviceServers } = require('./lib/device-server');
const { Recorder } = require('./lib/recorder');

const USAGE = `usage: devsim.js --scenario FILE.json [options]
  --control PATH     also take control commands on a unix socket at PATH
  --record FILE      append events (uploads, status queries, leave/vanish) as JSON lines
  --ns NAME          simulate only the devices whose "ns" is NAME ("" for those without)
  --assign IFACE     first add every device address missing here to IFACE (needs CAP_NET_ADMIN)
  --probe / --no-probe   probe names before announcing (default: the scenario's "probe", else on)
  --no-mdns          serve HTTP/WebSocket only, announce nothing
  --responder KIND   ciao (default: an RFC 6762 responder per service) or burst (one host
                     holding every service: a browse gets all of them at once)
  --help
Control commands are JSON lines on standard input (and on --control): see README.md.`;

function parseArgs(argv) {
  const opts = { mdns: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--scenario': opts.scenario = val(); break;
      case '--control': opts.control = val(); break;
      case '--record': opts.record = val(); break;
      case '--ns': opts.ns = val(); break;
      case '--assign': opts.assign = val(); break;
      case '--probe': opts.probe = true; break;
      case '--no-probe': opts.probe = false; break;
      case '--no-mdns': opts.mdns = false; break;
      case '--responder': opts.responder = val(); if (!['ciao', 'burst'].includes(opts.responder)) throw new Error('--responder is ciao or burst'); break;
      case '--help': case '-h': opts.help = true; break;
      default: throw new Error(`unknown argument ${a}`);
    }
  }
  return opts;
}

function log(msg) {
  process.stderr.write(`devsim: ${msg}\n`);
}

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// Adds the addresses that are not on this host yet to one interface, in one batch.
function assignAddresses(iface, devices) {
  const have = localAddressTable();
  const lines = [];
  const seen = new Set();
  for (const d of devices) {
    for (const a of d.addresses) {
      const k = a.toLowerCase();
      if (have.has(k) || seen.has(k)) continue;
      seen.add(k);
      if (net.isIPv4(a)) lines.push(`address add ${a}/${a.startsWith('169.254.') ? 16 : 24} dev ${iface}`);
      else lines.push(`address add ${a}/64 dev ${iface} nodad`);
    }
  }
  if (lines.length) execFileSync('ip', ['-batch', '-'], { input: lines.join('\n') + '\n', stdio: ['pipe', 'inherit', 'inherit'] });
}

class Simulator {
  constructor(opts, scenario) {
    this.opts = opts;
    this.scenario = scenario;
    this.recorder = new Recorder(opts.record);
    this.servers = new DeviceServers(this.recorder, log);
    this.servers.onUploaded = (device, head) => {
      this._afterUpload(device, head).catch((e) => log(`after upload of ${device.id}: ${e.message}`));
    };
    this.devices = new Map(); // id -> { device, handle, state }
    this.advertiser = null;
  }

  interfacesOf(devices) {
    const table = localAddressTable();
    const names = new Set();
    for (const d of devices) {
      for (const a of d.addresses) {
        const f = table.get(a.toLowerCase());
        if (!f) throw new Error(`device ${d.id}: address ${a} is on no local interface (use --assign IFACE, or add it first)`);
        if (!f.internal) names.add(f.iface);
      }
    }
    return [...names];
  }

  async start() {
    const devices = this.scenario.devices;
    const probe = this.opts.probe !== undefined ? this.opts.probe : this.scenario.probe;
    // Without DNS-SD any bindable address will do (e.g. anywhere in 127.0.0.0/8).
    const ifaces = this.opts.mdns ? this.interfacesOf(devices) : [];
    if (this.opts.mdns) {
      this.advertiser = this.opts.responder === 'burst'
        ? new BurstResponder({ interfaces: ifaces })
        : new Advertiser({ probe, interfaces: ifaces });
    }
    for (const d of devices) await this.servers.start(d);
    for (const d of devices) this.devices.set(d.id, { device: d, handle: this.advertiser ? this.advertiser.create(d) : null, state: 'starting' });
    await Promise.all([...this.devices.values()].map((e) => this._announce(e)));
    out({ event: 'ready', devices: this.devices.size, pid: process.pid, interfaces: ifaces, control: this.opts.control || null, record: this.opts.record || null });
  }

  async _announce(entry) {
    if (entry.handle) await this.advertiser.announce(entry.handle);
    entry.state = 'online';
    this.recorder.write({ type: 'announce', device: entry.device.id, port: entry.device.port });
  }

  // The version an image carries: the scenario's new_firmware, else the one its header names
  // (the sample files begin "... firmware NAME-1.5.0.bin"), else none.
  static imageVersion(device, head) {
    if (device.new_firmware !== undefined) return device.new_firmware;
    const m = /(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?)\.bin\b/.exec(head.toString('latin1'));
    return m ? m[1] : null;
  }

  // What a real device does after taking new firmware: it restarts (goodbye, gone a while),
  // and comes back with the new version or with the old one, or never.
  async _afterUpload(d, head) {
    if (d.after_upload === 'stay' || this.stopping) return;
    const e = this.devices.get(d.id);
    if (!e || e.state !== 'online') return;
    const taken = Simulator.imageVersion(d, head);
    const back = d.after_upload === 'restart' ? (taken || d.firmware) : d.firmware;
    this.recorder.write({ type: 'restart', device: d.id, mode: d.after_upload, image_version: taken, back_with: d.after_upload === 'gone' ? null : back });
    await this._leave(e, 'leave');
    if (d.after_upload === 'gone') return;
    await new Promise((resolve) => setTimeout(resolve, d.restart_ms));
    if (this.stopping || e.state !== 'left') return;
    d.firmware = back;
    const txt = 'firmware_version' in d.txt ? { ...d.txt, firmware_version: back } : d.txt;
    await this._comeBack(e, d.port, txt);
    this.recorder.write({ type: 'reannounce', device: d.id, port: d.port, txt: d.txt });
  }

  async _leave(e, how) {
    if (e.state !== 'online') throw new Error(`device "${e.device.id}" is ${e.state}`);
    e.state = how === 'leave' ? 'leaving' : 'vanishing';
    if (e.handle) await (how === 'leave' ? this.advertiser.leave(e.handle) : this.advertiser.vanish(e.handle));
    await this.servers.stop(e.device);
    e.state = how === 'leave' ? 'left' : 'vanished';
    this.recorder.write({ type: how, device: e.device.id });
  }

  async _comeBack(e, port, txt) {
    const d = e.device;
    d.port = port;
    d.txt = txt;
    await this.servers.start(d);
    if (e.handle) await this.advertiser.update(e.handle, { port, txt });
    await this._announce(e);
  }

  lookup(ids) {
    const list = Array.isArray(ids) ? ids : [ids];
    if (list.length === 0 || list.some((i) => typeof i !== 'string')) throw new Error('"id" must be a device id or a list of them');
    return list.map((id) => {
      const e = this.devices.get(id);
      if (!e) throw new Error(`no device "${id}"`);
      return e;
    });
  }

  async command(msg) {
    const cmd = msg.cmd;
    switch (cmd) {
      case 'list':
        return { devices: [...this.devices.values()].map(({ device: d, state }) => ({
          id: d.id, name: d.name, host: d.host + '.local.', addresses: d.addresses, port: d.port, txt: d.txt,
          state, ws: d.ws, upload: d.upload, after_upload: d.after_upload, firmware: d.firmware, ns: d.ns || '',
        })) };
      case 'leave':
      case 'vanish': {
        const entries = this.lookup(msg.id);
        await Promise.all(entries.map((e) => this._leave(e, cmd)));
        return { ids: entries.map((e) => e.device.id) };
      }
      case 'announce': {
        const [e] = this.lookup(msg.id);
        const d = e.device;
        if (e.state !== 'online' && e.state !== 'left' && e.state !== 'vanished') throw new Error(`device "${d.id}" is ${e.state}`);
        const port = msg.port !== undefined ? msg.port : d.port;
        if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error('port must be 1..65535');
        let txt = d.txt;
        if (msg.txt !== undefined) txt = normalizeDevice({ ...d, txt: msg.txt }, {}, '.', 0).txt;
        if (msg.txt_merge !== undefined) txt = normalizeDevice({ ...d, txt: { ...d.txt, ...msg.txt_merge } }, {}, '.', 0).txt;
        if (e.state === 'online') {
          if (port !== d.port) {
            await this.servers.stop(d);
            d.port = port;
            await this.servers.start(d);
          }
          d.txt = txt;
          if (e.handle) await this.advertiser.update(e.handle, { port, txt });
        } else {
          await this._comeBack(e, port, txt);
        }
        this.recorder.write({ type: 'reannounce', device: d.id, port: d.port, txt: d.txt });
        return { id: d.id, port: d.port, txt: d.txt };
      }
      case 'add': {
        const d = normalizeDevice(msg.device || {}, this.scenario.defaults, this.scenario.baseDir, this.devices.size);
        if (this.devices.has(d.id)) throw new Error(`device "${d.id}" exists`);
        for (const { device: o } of this.devices.values()) {
          if (o.host.toLowerCase() === d.host.toLowerCase()) throw new Error(`host "${d.host}" is taken by "${o.id}"`);
          if (o.name.toLowerCase() === d.name.toLowerCase()) throw new Error(`instance label "${d.name}" is taken by "${o.id}"`);
        }
        if (this.advertiser) {
          const known = new Set(this.advertiser.interfaceNames());
          for (const i of this.interfacesOf([d])) if (!known.has(i)) throw new Error(`interface ${i} is not served by this simulator`);
        }
        await this.servers.start(d);
        const e = { device: d, handle: this.advertiser ? this.advertiser.create(d) : null, state: 'starting' };
        this.devices.set(d.id, e);
        await this._announce(e);
        return { id: d.id };
      }
      case 'set': {
        const entries = this.lookup(msg.id);
        if (msg.ws !== undefined && !WS_MODES.includes(msg.ws)) throw new Error(`ws mode "${msg.ws}" (known: ${WS_MODES.join(', ')})`);
        if (msg.upload !== undefined && !UPLOAD_MODES.includes(msg.upload)) throw new Error(`upload mode "${msg.upload}" (known: ${UPLOAD_MODES.join(', ')})`);
        if (msg.after_upload !== undefined && !AFTER_UPLOAD.includes(msg.after_upload)) throw new Error(`after_upload "${msg.after_upload}" (known: ${AFTER_UPLOAD.join(', ')})`);
        for (const e of entries) {
          for (const k of ['ws', 'upload', 'serial', 'firmware', 'model', 'upload_rate', 'drop_after', 'reply_delay_ms', 'ws_reply', 'ws_binary', 'after_upload', 'restart_ms', 'new_firmware']) {
            if (msg[k] !== undefined) e.device[k] = msg[k];
          }
        }
        return { ids: entries.map((e) => e.device.id) };
      }
      case 'stats':
        return this.servers.stats();
      case 'reset_stats':
        this.servers.resetStats();
        return {};
      case 'quit':
        setImmediate(() => this.shutdown(0));
        return {};
      default:
        throw new Error(`unknown command "${cmd}" (known: list, leave, vanish, announce, add, set, stats, reset_stats, quit)`);
    }
  }

  async handleLine(line, reply) {
    line = line.trim();
    if (!line) return;
    let msg;
    try {
      msg = JSON.parse(line);
      if (!msg || typeof msg !== 'object' || typeof msg.cmd !== 'string') throw new Error('a command is an object with "cmd"');
    } catch (e) {
      reply({ ok: false, error: `bad command: ${e.message}` });
      return;
    }
    const base = { cmd: msg.cmd };
    if (msg.req !== undefined) base.req = msg.req;
    try {
      const result = await this.command(msg);
      reply({ ...base, ok: true, ...result });
    } catch (e) {
      reply({ ...base, ok: false, error: e.message });
    }
  }

  listenControl(path) {
    try { fs.unlinkSync(path); } catch (_) { /* not there */ }
    this.controlServer = net.createServer((sock) => {
      sock.on('error', () => {});
      const rl = readline.createInterface({ input: sock });
      rl.on('line', (line) => this.handleLine(line, (obj) => { if (!sock.destroyed) sock.write(JSON.stringify(obj) + '\n'); }));
    });
    return new Promise((resolve, reject) => {
      this.controlServer.once('error', reject);
      this.controlServer.listen(path, resolve);
    });
  }

  async shutdown(code) {
    if (this.stopping) return;
    this.stopping = true;
    const guard = setTimeout(() => process.exit(code), 5000);
    try {
      if (this.advertiser) await this.advertiser.shutdown(); // goodbye for every announced device
      await this.servers.stopAll();
    } catch (e) {
      log(`shutdown: ${e.message}`);
    }
    if (this.controlServer) {
      this.controlServer.close();
      try { fs.unlinkSync(this.opts.control); } catch (_) { /* gone */ }
    }
    this.recorder.write({ type: 'exit', max_concurrent_uploads: this.servers.uploads.max });
    this.recorder.close();
    clearTimeout(guard);
    out({ event: 'exit' });
    process.exit(code);
  }
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`devsim: ${e.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (opts.help || !opts.scenario) {
    (opts.help ? process.stdout : process.stderr).write(USAGE + '\n');
    process.exit(opts.help ? 0 : 2);
  }
  let sim;
  try {
    const scenario = loadScenario(opts.scenario, { ns: opts.ns });
    if (opts.assign) assignAddresses(opts.assign, scenario.devices);
    sim = new Simulator(opts, scenario);
    if (opts.control) await sim.listenControl(opts.control);
    const rl = readline.createInterface({ input: process.stdin });
    rl.on('line', (line) => sim.handleLine(line, out));
    process.on('SIGTERM', () => sim.shutdown(0));
    process.on('SIGINT', () => sim.shutdown(0));
    await sim.start();
  } catch (e) {
    log(e.message);
    if (sim && sim.controlServer) try { fs.unlinkSync(opts.control); } catch (_) { /* gone */ }
    process.exit(1);
  }
}

main();
