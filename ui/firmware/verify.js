import semver from 'semver'
import { info, warn } from '../host/index.js'
import { recordEvent } from './history.js'

// After new firmware the device restarts and reports again; this is how long it has.
export const VERIFY_TIME_LIMIT_MS = 5 * 60 * 1000
// A device asked at an address the user typed is reported every round (60 s), whatever it
// runs; a round that lands after its answer to the upload but before it restarts finds the
// old firmware. So, for such a device, a report within this time of the answer decides
// nothing, either way: the check waits for a later round. Longer than any restart needs, so
// that no round of the old firmware counts; at most two rounds are passed over.
export const BY_ADDRESS_RESTART_MS = 90 * 1000
// Mutable for tests; the whole-system test reaches it through the store's _setVerifyTimeLimit.
export const verifyLimits = { noAnswerMs: VERIFY_TIME_LIMIT_MS, byAddressRestartMs: BY_ADDRESS_RESTART_MS }

export const VERIFY = Object.freeze({
  waiting: 'waiting',
  confirmed: 'confirmed',
  mismatch: 'mismatch',
  noAnswer: 'no answer',
})

export const mismatchText = (version) => `the device reports ${version} after the update`

// The registry's own test of identity: the same serial number, or the same host name.
export const sameDevice = (a, b) => (a.serial !== '' && a.serial === b.serial) || a.host === b.host

// What the update view shows for a device that left during its check.
const SHOWN = ['name', 'host', 'ip', 'port', 'model', 'model_id', 'vendor_id', 'serial', 'id', 'firmwareVersion']

function sameVersion(a, b) {
  if (a === b) return true
  const x = semver.parse(String(a).trim())
  const y = semver.parse(String(b).trim())
  return x !== null && y !== null && semver.compare(x, y) === 0
}

let nextCheck = 1

// The check of one device outlives its record (the device restarts, says goodbye and comes
// back as a new record), so it is kept by host name in the store, not on the record. trail:
// the transfer's run and versions, for the history's record of the outcome.
export function startVerification(store, device, expected, trail = null) {
  dropVerification(store, device)
  const record = Object.fromEntries(SHOWN.map((k) => [k, device[k]]))
  Object.assign(record, {
    hasNewFirmware: false, updateFirmwareVersion: '', hasIPConflict: false, statusUnknown: false, update: null,
  })
  const check = nextCheck++
  store.verifications.set(device.host, {
    check, id: device.id, host: device.host, serial: device.serial, expected, reported: '', state: VERIFY.waiting, record,
    updatedAt: Date.now(), trail,
  })
  info(`verify ${device.id}: waiting for the device to report ${expected}`)
  const limit = verifyLimits.noAnswerMs
  setTimeout(() => {
    const entry = [...store.verifications.values()].find((e) => e.check === check)
    if (!entry || entry.state !== VERIFY.waiting) return
    entry.state = VERIFY.noAnswer
    warn(`verify ${entry.id}: no answer within ${limit / 1000} s after the update`)
    if (entry.trail) recordEvent('check', entry.record, { ...entry.trail, outcome: VERIFY.noAnswer })
  }, limit)
}

export function dropVerification(store, device) {
  for (const [host, entry] of store.verifications) {
    if (sameDevice(entry, device)) store.verifications.delete(host)
  }
}

// What reportVerification says of a report that came too soon to count (see above).
export const TOO_SOON = 'too soon'

// A report of a device after its status step: its firmware version says whether it took the
// file. A report without a known version says nothing; one too soon to count yields TOO_SOON.
export function reportVerification(store, fresh) {
  if (fresh.statusUnknown) return
  let entry = store.verifications.get(fresh.host)
  if (!entry && fresh.serial !== '') {
    entry = [...store.verifications.values()].find((e) => e.serial === fresh.serial)
    if (entry) {
      store.verifications.delete(entry.host)
      entry.host = fresh.host
      store.verifications.set(fresh.host, entry)
    }
  }
  if (!entry) return
  const byAddress = store.seenOn?.get(fresh.service)?.byAddress === true
  if (byAddress && Date.now() - entry.updatedAt < verifyLimits.byAddressRestartMs) return TOO_SOON
  const version = fresh.firmwareVersion
  const state = sameVersion(version, entry.expected) ? VERIFY.confirmed : VERIFY.mismatch
  for (const k of SHOWN) if (fresh[k] !== undefined && fresh[k] !== '') entry.record[k] = fresh[k]
  if (entry.state === state && entry.reported === version) return
  entry.state = state
  entry.reported = version
  if (state === VERIFY.confirmed) info(`verify ${entry.id}: confirmed, the device reports ${version}`)
  else warn(`verify ${entry.id}: ${mismatchText(version)}; ${entry.expected} was sent`)
  if (entry.trail) recordEvent('check', entry.record, { ...entry.trail, outcome: state, reported: version })
}
