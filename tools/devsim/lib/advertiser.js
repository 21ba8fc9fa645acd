'use strict';
// DNS-SD side of the simulator, on top of ciao.
//
// ciao models a host as "one IPv4 and one IPv6 address per interface", taken from the
// machine's interface list. A simulated rack room puts hundreds of devices on one
// interface, each with addresses of its own, so every service gets its own address
// records here: the records ciao builds are replaced by the device's addresses, and
// the per-interface lookups ciao uses for answers and announcements are redirected
// to them. The rest (probing, announcing, answering, known-answer suppression,
// goodbyes) stays ciao's.

const os = require('os');
const net = require('net');
const ciao = require('@homebridge/ciao');
const { ARecord } = require('@homebridge/ciao/lib/coder/records/ARecord');
const { AAAARecord } = require('@homebridge/ciao/lib/coder/records/AAAARecord');
const { PTRRecord } = require('@homebridge/ciao/lib/coder/records/PTRRecord');
const { formatReverseAddressPTRName } = require('@homebridge/ciao/lib/util/domain-formatter');

const SERVICE_TYPE = 'tesconnect';

// ciao takes a record of ours that comes back with less than half of *its* default TTL
// for a stale cache entry elsewhere and announces again to correct it. With TTLs of the
// scenario's choosing that would be every packet, so the test is made against the TTL
// this device announces.
const originalConflictType = ciao.Responder.checkRecordConflictType;
ciao.Responder.checkRecordConflictType = (service, record, endpoint) => {
  const type = originalConflictType(service, record, endpoint);
  const ttl = service.devsimTtl;
  if (type !== 2 || !ttl) return type; // 2: "conflicting TTL"
  const mine = { 12: ttl.ptr, 33: ttl.srv, 16: ttl.txt, 1: ttl.address, 28: ttl.address }[record.type];
  return mine !== undefined && record.ttl < mine / 2 ? 2 : 0;
};

// A unicast query from another subnet (RFC 6762 §5.5, sent to port 5353 of a device that
// multicast does not reach) lands on whichever of ciao's sockets bound 5353 last, often the
// loopback one, whose filter drops anything not from the loopback network. A real device
// has one interface and answers it there, so such a datagram is handed to the interface
// that serves the device instead.
const { MDNSServer } = require('@homebridge/ciao/lib/MDNSServer');
const originalHandleMessage = MDNSServer.prototype.handleMessage;
MDNSServer.prototype.handleMessage = function handleMessage(name, buffer, rinfo, family) {
  const iface = this.networkManager.getInterface(name);
  const fromLoopback = /^127\.|^::1$|%lo$/.test(rinfo.address);
  if (iface && iface.loopback && !fromLoopback && rinfo.port !== 5353) {
    const other = [...this.networkManager.getInterfaceMap().values()].find((i) => !i.loopback);
    if (other) return originalHandleMessage.call(this, other.name, buffer, rinfo, family);
  }
  return originalHandleMessage.call(this, name, buffer, rinfo, family);
};

// Interface name and kind of every local address, as the kernel lists them.
function localAddressTable() {
  const table = new Map();
  for (const [name, infos] of Object.entries(os.networkInterfaces())) {
    for (const info of infos || []) {
      table.set(info.address.toLowerCase(), { iface: name, internal: info.internal, scopeid: info.scopeid });
    }
  }
  return table;
}

function ipv6Kind(address) {
  const a = address.toLowerCase();
  if (/^fe[89ab]/.test(a)) return 'linklocal';
  if (/^f[cd]/.test(a)) return 'ula';
  return 'global';
}

// TXT strings exactly as the scenario gives them: a string value is "key=value" (an
// empty string gives "key="), null gives the bare "key" (a key without value), and
// {"hex": "..."} gives raw bytes after "key=" (for values that are not UTF-8).
function txtBuffers(txt) {
  const out = [];
  for (const [key, value] of Object.entries(txt || {})) {
    if (value === null) {
      out.push(Buffer.from(key, 'utf8'));
    } else if (typeof value === 'object' && typeof value.hex === 'string') {
      out.push(Buffer.concat([Buffer.from(key + '=', 'utf8'), Buffer.from(value.hex.replace(/\s+/g, ''), 'hex')]));
    } else {
      out.push(Buffer.from(key + '=' + String(value), 'utf8'));
    }
  }
  return out;
}

class Advertiser {
  // options: { probe: bool, interfaces: [names] }
  constructor(options) {
    this.probe = options.probe !== false;
    const responderOptions = { advertiseIpv6: true };
    if (options.interfaces && options.interfaces.length) responderOptions.interface = options.interfaces.slice();
    this.responder = new ciao.Responder(responderOptions);
    if (!this.probe) {
      // Uniqueness probing costs about a second per service and ciao probes one service
      // at a time; a fleet of hundreds of simulated devices with names that are unique by
      // construction skips it and announces at once.
      this.responder.probe = (service) => {
        service.serviceState = 'probed';
        return Promise.resolve();
      };
    }
  }

  // The interfaces announced on.
  interfaceNames() {
    return [...this.responder.server.getNetworkManager().getInterfaceMap().keys()];
  }

  // device: normalised device (see scenario.js). Returns a handle for the other calls.
  create(device) {
    const table = localAddressTable();
    const perIface = new Map();
    for (const address of device.addresses) {
      const found = table.get(address.toLowerCase());
      if (!found) throw new Error(`device ${device.id}: address ${address} is on no local interface`);
      const slot = perIface.get(found.iface) || {};
      const kind = net.isIPv4(address) ? 'a' : ipv6Kind(address);
      if (slot[kind]) throw new Error(`device ${device.id}: two ${kind === 'a' ? 'IPv4' : kind + ' IPv6'} addresses on ${found.iface} (${slot[kind]}, ${address}); one of each kind per interface`);
      slot[kind] = address;
      perIface.set(found.iface, slot);
    }
    const service = this.responder.createService({
      name: device.name,
      type: SERVICE_TYPE,
      port: device.port,
      hostname: device.host,
    });
    service.on('name-change', (n) => process.stderr.write(`devsim: ${device.id}: instance renamed by probing to ${n}\n`));
    service.on('hostname-change', (n) => process.stderr.write(`devsim: ${device.id}: host renamed by probing to ${n}\n`));
    service.devsimTtl = device.ttl;
    const handle = { device, service, perIface };
    this._patch(handle);
    service.txt = txtBuffers(device.txt);
    return handle;
  }

  _patch(handle) {
    const { service } = handle;
    const strip = (name) => (name && name.endsWith('/6') ? name.slice(0, -2) : name);
    const original = service.rebuildServiceRecords.bind(service);
    service.advertisesOnInterface = (name) => handle.perIface.has(strip(name));
    service.rebuildServiceRecords = () => {
      original();
      const ttl = handle.device.ttl;
      const recs = service.serviceRecords;
      const a = {}, aaaa = {}, aaaaR = {}, aaaaULA = {}, reverse = {};
      for (const [iface, slot] of handle.perIface) {
        if (slot.a) a[iface] = new ARecord(service.hostname, slot.a, true, ttl.address);
        if (slot.linklocal) aaaa[iface] = new AAAARecord(service.hostname, slot.linklocal, true, ttl.address);
        if (slot.global) aaaaR[iface] = new AAAARecord(service.hostname, slot.global, true, ttl.address);
        if (slot.ula) aaaaULA[iface] = new AAAARecord(service.hostname, slot.ula, true, ttl.address);
        for (const addr of Object.values(slot)) {
          reverse[addr] = new PTRRecord(formatReverseAddressPTRName(addr), service.hostname, true, ttl.address);
        }
      }
      Object.assign(recs, { a, aaaa, aaaaR, aaaaULA, reverseAddressPTRs: reverse });
      recs.ptr.ttl = ttl.ptr;
      recs.metaQueryPtr.ttl = ttl.ptr;
      recs.srv.ttl = ttl.srv;
      recs.txt.ttl = ttl.txt;
      recs.serviceNSEC.ttl = Math.max(ttl.srv, ttl.txt);
      recs.addressNSEC.ttl = ttl.address;
    };
    for (const m of ['aRecord', 'aaaaRecord', 'aaaaRoutableRecord', 'aaaaUniqueLocalRecord']) {
      const orig = service[m].bind(service);
      service[m] = (name) => orig(strip(name));
    }
  }

  async announce(handle) {
    await handle.service.advertise();
  }

  // Goodbye: every record sent again with TTL 0 (RFC 6762 10.1).
  async leave(handle) {
    await handle.service.end();
  }

  // Stops answering without a goodbye, as a device that loses power: the service is
  // dropped from the responder's tables while caches elsewhere keep its records until
  // they expire.
  async vanish(handle) {
    const { service } = handle;
    if (service.currentAnnouncer) {
      try { await service.currentAnnouncer.cancel(); } catch (_) { /* cancelled */ }
    }
    if (this.responder.currentProber && this.responder.currentProber.getService() === service) {
      this.responder.currentProber.cancel();
      this.responder.currentProber = undefined;
    }
    this.responder.clearService(service);
    service.serviceState = 'unannounced';
  }

  // New port and/or TXT for an announced service: the changed records are announced
  // again with the cache-flush bit (RFC 6762 8.4), twice, one second apart.
  async update(handle, { port, txt }) {
    const { service } = handle;
    // A running announcement still carries the old records; changing them under it would
    // make ciao see its own old records as a conflict.
    while (service.currentAnnouncer) {
      try { await service.currentAnnouncer.awaitAnnouncement(); } catch (_) { /* cancelled */ }
      await new Promise((r) => setImmediate(r));
    }
    if (port !== undefined) service.port = port;
    if (txt !== undefined) service.txt = txtBuffers(txt);
    if (service.serviceState !== 'announced') return;
    service.rebuildServiceRecords();
    const send = () => new Promise((resolve) => {
      if (service.serviceState !== 'announced') { resolve(); return; }
      service.emit('records-update', {
        answers: [service.ptrRecord(), service.srvRecord(), service.txtRecord()],
        additionals: service.allAddressRecords(),
      }, () => resolve());
    });
    await send();
    await new Promise((r) => setTimeout(r, 1000));
    await send();
  }

  async shutdown() {
    await this.responder.shutdown();
  }
}

module.exports = { Advertiser, txtBuffers, localAddressTable, SERVICE_TYPE };
