import semver from 'semver'
import { debug, warn } from '../host/index.js'
import { urlHost } from '../stores/mdnsEntry.js'

export const STATUS_REQUEST = 'GET *.DEVICE.*\n'
export const OLD_FIRMWARE = '1.6.2-rc'
// A device that accepts the connection and never answers must not hold its report for ever.
export const QUERY_TIME_LIMIT_MS = 10000

// "." stops at line breaks; the quoted value may span lines.
const SERIAL = /.DEVICE.SERIAL "([^"]+)"/
const FIRMWARE = /.DEVICE.FIRMWARE "([^"]+)"/

export function isFirstGenAmp(record) {
  return record.device_class === 'amp_g1' || record.device_type === 'TesAmpControl'
}

// One request, the first reply's data, on a fresh connection.
export function websocketQuery(address, port, request, { timeLimitMs = QUERY_TIME_LIMIT_MS } = {}) {
  return new Promise((resolve, reject) => {
    const url = `ws://${urlHost(address)}:${port}/ws`
    let socket = null
    let done = false
    let timer = null
    const finish = (fn, value) => {
      if (done) return
      done = true
      clearTimeout(timer)
      try { socket?.close() } catch { /* already closed */ }
      fn(value)
    }
    timer = setTimeout(
      () => finish(reject, new Error(`no reply from ${url} within ${timeLimitMs / 1000} s`)),
      timeLimitMs)
    try {
      socket = new WebSocket(url)
    } catch (e) {
      finish(reject, e instanceof Error ? e : new Error(String(e)))
      return
    }
    socket.onmessage = (ev) => finish(resolve, ev.data)
    socket.onopen = () => {
      try {
        socket.send(request)
      } catch (e) {
        finish(reject, e instanceof Error ? e : new Error(String(e)))
      }
    }
    socket.onerror = () => finish(reject, new Error(`cannot connect to ${url}`))
    socket.onclose = () => finish(reject, new Error(`connection to ${url} closed without a reply`))
  })
}

// Version compared against the old-firmware threshold; null when it is no semantic version.
function parseDeviceVersion(text) {
  if (typeof text !== 'string') return null
  return semver.parse(text.trim())
}

// Completes a fresh record in place. A failed query or an uncomparable version is logged and
// the record is kept as announced: a device is never silently left out of the list. A query
// that leaves the firmware version unknown (it failed, or its reply held no version) marks
// the record statusUnknown.
export async function fixDevice(record, query = websocketQuery) {
  if (isFirstGenAmp(record)) {
    if (record.serial === '' || record.firmwareVersion === '') {
      let reply = null
      try {
        if (record.ip === undefined) throw new Error('no address')
        reply = await query(record.ip, record.port, STATUS_REQUEST)
      } catch (e) {
        warn(`Status query of ${record.id} failed: ${e?.message ?? e}`)
      }
      if (typeof reply === 'string') {
        const serial = SERIAL.exec(reply)
        if (record.serial === '' && serial) {
          record.serial = serial[1]
          debug(`Update[${record.id}]: serial=${record.serial}`)
        }
        const fw = FIRMWARE.exec(reply)
        if (record.firmwareVersion === '' && fw) {
          record.firmwareVersion = fw[1]
          debug(`Update[${record.id}]: fwver=${record.firmwareVersion}`)
        }
      }
      // Listed all the same, but never offered firmware on a guess: the catalogue offers its
      // newest file for a version it cannot read. A blank version is none.
      if (record.firmwareVersion.trim() === '') record.statusUnknown = true
    }
    if (record.firmwareVersion !== '') {
      const version = parseDeviceVersion(record.firmwareVersion)
      if (version === null) {
        warn(`Firmware version of ${record.id} is not a semantic version: "${record.firmwareVersion}"`)
      } else if (semver.lte(version, OLD_FIRMWARE)) {
        record.name = record.id
      }
    }
  }
  if (record.name === '') record.name = record.host
}
