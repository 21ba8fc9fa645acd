'use strict';
// Scenario files: what each simulated device announces and how it behaves.
// The format is documented in tools/devsim/README.md.

const fs = require('fs');
const path = require('path');
const net = require('net');
const crypto = require('crypto');

const WS_MODES = ['both', 'serial', 'firmware', 'none', 'silent', 'close', 'refuse'];
const UPLOAD_MODES = ['ok', 'empty', 'busy', 'slow', 'drop', 'hang'];
// What a device does once it has answered an upload with success.
const AFTER_UPLOAD = ['stay', 'restart', 'restart_old', 'gone'];
const DEFAULT_TTL = { ptr: 4500, srv: 120, txt: 4500, address: 120 };

function fail(msg) {
  throw new Error(`scenario: ${msg}`);
}

function checkTtl(where, ttl) {
  for (const [k, v] of Object.entries(ttl)) {
    if (!(k in DEFAULT_TTL)) fail(`${where}: unknown ttl key "${k}" (known: ${Object.keys(DEFAULT_TTL).join(', ')})`);
    if (!Number.isInteger(v) || v < 1 || v > 0x7fffffff) fail(`${where}: ttl.${k} must be a whole number of seconds >= 1`);
  }
}

function txtText(txt, key) {
  const v = txt[key];
  return typeof v === 'string' ? v : undefined;
}

// Turns one scenario device (with the file's defaults) into the form the rest uses.
function normalizeDevice(raw, defaults, baseDir, index) {
  const d = { ...defaults, ...raw };
  d.txt = { ...(defaults.txt || {}), ...(raw.txt || {}) };
  d.ttl = { ...DEFAULT_TTL, ...(defaults.ttl || {}), ...(raw.ttl || {}) };
  const where = `device ${raw.id || raw.host || '#' + index}`;
  if (typeof d.host !== 'string' || !d.host) fail(`${where}: "host" is required`);
  d.host = d.host.replace(/\.local\.?$/, '');
  if (!/^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/.test(d.host)) fail(`${where}: host "${d.host}" is not one DNS label`);
  d.id = d.id || d.host;
  if (typeof d.name !== 'string' || !d.name) fail(`${where}: "name" (the instance label) is required`);
  if (Buffer.byteLength(d.name) > 63) fail(`${where}: instance label longer than 63 bytes`);
  if (!Array.isArray(d.addresses) || d.addresses.length === 0) fail(`${where}: "addresses" must list at least one address`);
  d.addresses = d.addresses.map((a) => {
    const plain = String(a).split('/')[0].split('%')[0];
    if (!net.isIP(plain)) fail(`${where}: "${a}" is not an IP address`);
    return plain;
  });
  d.port = d.port === undefined ? 80 : d.port;
  if (!Number.isInteger(d.port) || d.port < 1 || d.port > 65535) fail(`${where}: port must be 1..65535`);
  d.ws = d.ws || 'both';
  if (!WS_MODES.includes(d.ws)) fail(`${where}: ws mode "${d.ws}" (known: ${WS_MODES.join(', ')})`);
  d.upload = d.upload || 'ok';
  if (!UPLOAD_MODES.includes(d.upload)) fail(`${where}: upload mode "${d.upload}" (known: ${UPLOAD_MODES.join(', ')})`);
  d.upload_rate = d.upload_rate || 262144;
  d.drop_after = d.drop_after === undefined ? 0.5 : d.drop_after;
  d.reply_delay_ms = d.reply_delay_ms === undefined ? 0 : d.reply_delay_ms;
  if (!Number.isFinite(d.reply_delay_ms) || d.reply_delay_ms < 0) fail(`${where}: reply_delay_ms must be a number >= 0`);
  d.after_upload = d.after_upload || 'stay';
  if (!AFTER_UPLOAD.includes(d.after_upload)) fail(`${where}: after_upload "${d.after_upload}" (known: ${AFTER_UPLOAD.join(', ')})`);
  d.restart_ms = d.restart_ms === undefined ? 3000 : d.restart_ms;
  if (!Number.isFinite(d.restart_ms) || d.restart_ms < 0) fail(`${where}: restart_ms must be a number >= 0`);
  if (d.new_firmware !== undefined) d.new_firmware = String(d.new_firmware);
  checkTtl(where, d.ttl);
  // What the device itself knows (its status reply), which need not be what it announces.
  const digest = crypto.createHash('sha256').update(d.host).digest('hex').slice(0, 8).toUpperCase();
  d.serial = d.serial !== undefined ? String(d.serial) : (txtText(d.txt, 'serial') || `SIM${digest}`);
  d.firmware = d.firmware !== undefined ? String(d.firmware) : (txtText(d.txt, 'firmware_version') || '1.0.0');
  d.model = d.model !== undefined ? String(d.model) : (txtText(d.txt, 'model') || 'Simulated device');
  if (d.ws_reply !== undefined && !(Array.isArray(d.ws_reply) && d.ws_reply.every((m) => typeof m === 'string'))) {
    fail(`${where}: ws_reply must be a list of texts`);
  }
  if (d.web_page !== undefined) d.web_page = path.resolve(baseDir, d.web_page);
  for (const [k, v] of Object.entries(d.txt)) {
    const ok = v === null || typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean'
      || (typeof v === 'object' && typeof v.hex === 'string');
    if (!ok) fail(`${where}: txt "${k}" must be a text, a number, null (no value) or {"hex": "..."}`);
    if (typeof v === 'number' || typeof v === 'boolean') d.txt[k] = String(v);
  }
  return d;
}

function loadScenario(file, { ns } = {}) {
  let doc;
  try {
    doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    fail(`${file}: ${e.message}`);
  }
  return parseScenario(doc, path.dirname(path.resolve(file)), { ns });
}

function parseScenario(doc, baseDir, { ns } = {}) {
  if (!doc || !Array.isArray(doc.devices)) fail('top level must be an object with a "devices" list');
  const defaults = { ...(doc.defaults || {}) };
  if (doc.ttl) defaults.ttl = { ...(defaults.ttl || {}), ...doc.ttl };
  let devices = doc.devices.map((raw, i) => normalizeDevice(raw, defaults, baseDir, i));
  if (ns !== undefined) devices = devices.filter((d) => (d.ns || '') === ns);
  const ids = new Set();
  const names = new Set();
  const hosts = new Set();
  for (const d of devices) {
    if (ids.has(d.id)) fail(`two devices with id "${d.id}"`);
    if (names.has(d.name.toLowerCase())) fail(`two devices with instance label "${d.name}"`);
    if (hosts.has(d.host.toLowerCase())) fail(`two devices with host "${d.host}"`);
    ids.add(d.id); names.add(d.name.toLowerCase()); hosts.add(d.host.toLowerCase());
  }
  return { probe: doc.probe !== false, devices, defaults, baseDir };
}

module.exports = { loadScenario, parseScenario, normalizeDevice, WS_MODES, UPLOAD_MODES, AFTER_UPLOAD, DEFAULT_TTL };
