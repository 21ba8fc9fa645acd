// The inventory export: one CSV row per listed device, as RFC 4180 writes it, for a
// spreadsheet. Plain functions; the update view hands the text to the host's save dialog.
import { sameDevice } from '../firmware/verify.js'

export const INVENTORY_COLUMNS = [
  'name', 'host', 'ip', 'interface', 'model', 'model id', 'software id', 'serial', 'firmware',
  'offered version', 'last update', 'verification', 'last update time (UTC)', 'exported (UTC)',
]

// 2026-12-30T10:20:30Z; empty for no time.
export function utcText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return ''
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z')
}

const text = (v) => (v === undefined || v === null || (typeof v === 'number' && Number.isNaN(v)) ? '' : String(v))

// Where the device was seen: a name, or a list of { name, address } or texts.
function interfaceText(v) {
  if (!Array.isArray(v)) return text(v)
  return v.map((i) => (i && typeof i === 'object' ? [i.name, i.address].filter(Boolean).join(' ') : text(i))).join('; ')
}

function verificationOf(verifications, device) {
  if (!verifications) return null
  for (const v of verifications.values()) if (sameDevice(v, device)) return v
  return null
}

// A successful upload starts a check, which outlives the record the device had then.
function lastUpdate(device, check) {
  const u = device.update
  if (u && u.complete) return { outcome: u.success ? 'succeeded' : 'failed', at: u.endedAt }
  if (u && u.updating) return { outcome: 'running', at: undefined }
  if (check) return { outcome: 'succeeded', at: check.updatedAt }
  return { outcome: '', at: undefined }
}

export function inventoryRows(devices, verifications, now = Date.now()) {
  const exported = utcText(now)
  return devices.map((d) => {
    const check = verificationOf(verifications, d)
    const last = lastUpdate(d, check)
    return [
      text(d.name), text(d.host), text(d.ip), interfaceText(d.interface), text(d.model), text(d.model_id),
      text(d.software_id), text(d.serial), text(d.firmwareVersion), d.hasNewFirmware ? text(d.updateFirmwareVersion) : '',
      last.outcome, check ? text(check.state) : '', utcText(last.at), exported,
    ]
  })
}

// A spreadsheet runs a cell that starts with one of these as a formula, also after spaces
// or invisible characters, and some read the full-width forms (＝＋－＠) as the plain ones;
// a leading apostrophe makes it text.
const FORMULA_START = /^[=+\-@\t\r]/
// White space of any kind and the invisible format characters (zero-width space and joiners,
// word joiner, byte order mark, soft hyphen, direction marks).
const LEADING_BLANK = /^[\s\p{Zs}\p{Cf}]+/u

function startsFormula(v) {
  if (FORMULA_START.test(v)) return true
  // The compatibility fold turns the full-width (and small) forms into the plain characters.
  const first = v.replace(LEADING_BLANK, '').slice(0, 2).normalize('NFKC')
  return FORMULA_START.test(first)
}

export function csvField(value) {
  let v = text(value)
  if (startsFormula(v)) v = `'${v}`
  return /[",\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v
}

export function toCsv(rows, columns = INVENTORY_COLUMNS) {
  return [columns, ...rows].map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n'
}

// ve-luna-inventory-20261230-102030.csv (UTC)
export function inventoryFileName(now = Date.now()) {
  const t = utcText(now).replace(/[-:]/g, '').replace('T', '-').replace('Z', '')
  return `ve-luna-inventory-${t}.csv`
}
