// Values the frame and the views derive from device records. Plain functions,
// so they can be checked without a page.

const SEARCH_FIELDS = ['name', 'ip', 'model', 'firmwareVersion']

// A missing field has no text; it must never turn into "undefined" and match.
export const textOf = (value) => (value === undefined || value === null ? '' : String(value))

// The search text is used as typed: lower-cased, never trimmed.
export function matchesSearch(record, searchText) {
  const wanted = searchText.toLowerCase()
  return SEARCH_FIELDS.some((field) => textOf(record[field]).toLowerCase().includes(wanted))
}

export function filterBySearch(records, searchText) {
  if (searchText === '') return records
  return records.filter((r) => matchesSearch(r, searchText))
}

// Amps below 10000, devices from 10000 up; a NaN model id belongs to neither.
export const groupOf = (record) => (record.model_id < 10000 ? 'amps' : record.model_id >= 10000 ? 'devices' : null)

export function splitGroups(records) {
  const amps = []
  const devices = []
  for (const r of records) {
    const group = groupOf(r)
    if (group === 'amps') amps.push(r)
    else if (group === 'devices') devices.push(r)
  }
  return { amps, devices }
}

// The device's own web interface; IPv6 (any colon) goes in brackets, zone suffix and all.
// A record without an address has none.
export function deviceAddress(record) {
  const ip = textOf(record.ip)
  if (ip === '') return null
  return ip.includes(':') ? `http://[${ip}]:${record.port}/` : `http://${ip}:${record.port}/`
}

export const isSelectable = (record) => record.model_id <= 10000

export const isRunning = (record) => record.update != null && record.update.updating === true

export const anyUpdating = (records) => records.some(isRunning)

export const conflictCount = (records) => records.reduce((n, r) => (r.hasIPConflict === true ? n + 1 : n), 0)

// One record must satisfy all the conditions at once. A device whose firmware version is
// unknown is never sent firmware.
export function isEligibleForUpdateAll(record) {
  return record.hasNewFirmware === true &&
    !isRunning(record) &&
    !(record.update != null && record.update.success === true) &&
    record.hasIPConflict !== true &&
    record.statusUnknown !== true
}

export const showsUpdateButton = (record) =>
  record.hasNewFirmware === true && record.hasIPConflict !== true && record.statusUnknown !== true

// Checks that a row shows while its device is away: it restarts after its update, or it
// never came back. Other states need the device's own record.
const AWAY_SHOWN = ['waiting', 'no answer']

// The update view's records: the maker's devices, then those whose check after an update
// is pending or unanswered while their record is gone, as they were last seen.
export function withAwayDevices(records, verifications) {
  if (!verifications || verifications.size === 0) return records
  const listed = new Set(records.map((r) => r.host))
  const away = []
  for (const v of verifications.values()) {
    if (AWAY_SHOWN.includes(v.state) && !listed.has(v.host)) away.push(v.record)
  }
  return away.length === 0 ? records : records.concat(away)
}

export const canUpdateAll = (records) => records.some(isEligibleForUpdateAll)

export const hasFailedUpdate = (record) =>
  record.update != null && record.update.complete === true && record.update.success !== true

// Lower-cased text compared code unit by code unit ("1.10.0" < "1.9.0");
// a missing value comes first.
export function compareSortValues(a, b) {
  const missingA = a === undefined || a === null
  const missingB = b === undefined || b === null
  if (missingA || missingB) return missingA === missingB ? 0 : missingA ? -1 : 1
  const x = String(a).toLowerCase()
  const y = String(b).toLowerCase()
  return x < y ? -1 : x > y ? 1 : 0
}

// Stable: equal values keep registry order in both directions.
export function sortRows(rows, field, descending) {
  const dir = descending ? -1 : 1
  return rows
    .map((row, index) => ({ row, index }))
    .sort((p, q) => compareSortValues(p.row[field], q.row[field]) * dir || p.index - q.index)
    .map((p) => p.row)
}
