import { info, warn, error } from '../host/index.js'
import { urlHost } from '../stores/mdnsEntry.js'
import { uploadFile, cancelUpload } from './upload.js'
import { startVerification, dropVerification, sameDevice } from './verify.js'
import { newRun, newTransfer, recordEvent } from './history.js'

export const FAILURE_TEXT = 'An error occured during device update'

// Backstop for a host that never ends a transfer. The host's upload command enforces 60 s
// without progress and 10 min without a response after the last byte, and it alone decides
// the outcome: when these page limits pass, the page asks the host to cancel the transfer and
// records whatever the host then answers. Mutable for tests.
export const uploadLimits = {
  stallMs: 75 * 1000,
  responseMs: 10.5 * 60 * 1000,
}

// Device addresses with a host transfer still running. A record removed and announced again
// must not start a second transfer to the same device.
const transfersRunning = new Set()

// Transfers started, per device, in order; updateAll skips a device that another operation
// sent firmware to after the run took it as a candidate.
let startCount = 0
const lastStarts = []

function noteStart(device) {
  const seen = lastStarts.find((s) => sameDevice(s, device))
  startCount += 1
  if (seen) seen.seq = startCount
  else lastStarts.push({ serial: device.serial, host: device.host, seq: startCount })
}

const startedSince = (device, since) => lastStarts.some((s) => s.seq > since && sameDevice(s, device))

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))

export function firmwareUrl(device) {
  return `http://${urlHost(device.ip)}:${device.port}/api/firmware`
}

// Calls fire(reason) once when progress stalls or the response does not come.
function watchdog(fileSize, fire) {
  let timer = null
  const arm = (sentAll) => {
    clearTimeout(timer)
    timer = sentAll
      ? setTimeout(() => fire(`no response from the device ${uploadLimits.responseMs / 1000} s after the last byte`), uploadLimits.responseMs)
      : setTimeout(() => fire(`upload stalled: no progress for ${uploadLimits.stallMs / 1000} s`), uploadLimits.stallMs)
  }
  arm(fileSize === 0)
  return {
    progress: (total) => arm(total >= fileSize),
    stop: () => clearTimeout(timer),
  }
}

// run: the Update All this transfer belongs to; a single button makes a run of its own.
export async function updateFirmware(store, device, { run } = {}) {
  const url = firmwareUrl(device)
  if (device.update?.updating || transfersRunning.has(url)) {
    warn(`updateFirmware: ${device.id} is already being updated`)
    return
  }
  // The device never said which firmware it runs: nothing is sent on a guess.
  if (device.statusUnknown) {
    warn(`updateFirmware: ${device.id} not updated: its firmware version is unknown`)
    return
  }
  info(`updateFirmware: ${device.id}`)
  const runId = run ?? newRun()
  device.update = { updating: true, complete: false, result: '' }
  const state = device.update

  const entry = store.firmwareHelper
    ? store.firmwareHelper.getAvailableUpdate(device.software_id, device.firmwareVersion)
    : null
  if (!entry) {
    error('No new firmware found')
    // Never leave the record updating: that would lock the views and keep it out of updateAll.
    state.success = false
    state.result = FAILURE_TEXT
    state.endedAt = Date.now()
    state.complete = true
    state.updating = false
    recordEvent('ended', device, { run: runId, versionBefore: device.firmwareVersion, outcome: 'failed', detail: 'No new firmware found' })
    throw new Error('No new firmware found')
  }

  info(`update firmware: ${device.name} ${device.ip}:${device.port} ${entry.file.path}`)
  const fileSize = entry.file_size
  let transferId = null
  let cancelled = null
  const trail = {
    run: runId, transfer: newTransfer(runId), versionBefore: device.firmwareVersion, file: entry.file.path, versionSent: entry.version,
  }
  const dog = watchdog(fileSize, (reason) => {
    cancelled = reason
    warn(`updateFirmware: ${device.id}: ${reason}; asking the host to cancel the transfer`)
    cancelUpload(transferId).then(
      (found) => { if (!found) warn(`updateFirmware: ${device.id}: the host has no such transfer running`) },
      (e) => error(`upload cancel error: ${errorText(e)}`))
  })
  dropVerification(store, device)
  noteStart(device)
  transfersRunning.add(url)
  recordEvent('started', device, trail)
  try {
    await uploadFile(url, entry.file.path, (_progress, total) => {
      // The outcome is recorded: a report still on its way changes nothing.
      if (state.complete) return
      state.progress = Math.round((total * 100) / fileSize)
      dog.progress(total)
    }, { 'Content-Type': 'application/octet-stream' }, { started: (id) => { transferId = id } })
    info(`updateFirmware: id=${device.id}`)
    state.success = true
    device.firmwareVersion = device.updateFirmwareVersion
    device.hasNewFirmware = false
    device.updateFirmwareVersion = ''
    recordEvent('ended', device, { ...trail, outcome: 'success' })
    startVerification(store, device, entry.version, trail)
  } catch (e) {
    state.success = false
    state.result = FAILURE_TEXT
    error(`upload error: ${errorText(e)}`)
    recordEvent('ended', device, cancelled
      ? { ...trail, outcome: 'cancelled', detail: `${cancelled}: ${errorText(e)}` }
      : { ...trail, outcome: 'failed', detail: errorText(e) })
  } finally {
    // Only now, with the host's answer in: until then bytes may still go to the device.
    dog.stop()
    transfersRunning.delete(url)
    state.endedAt = Date.now()
    state.complete = true
    state.updating = false
  }
}

// The listed record of a candidate: the record itself, or the one the device came back as.
function currentRecord(store, device) {
  if (store.devices.includes(device)) return device
  return store.devices.find((d) => sameDevice(d, device)) ?? null
}

function skipReason(store, device, since) {
  if (!device) return 'no longer listed'
  if (startedSince(device, since)) return 'updated meanwhile'
  if (device.update?.updating || transfersRunning.has(firmwareUrl(device))) return 'already being updated'
  if (device.statusUnknown) return 'firmware version unknown'
  if (device.hasIPConflict) return 'in ip conflict'
  const offered = device.hasNewFirmware && store.firmwareHelper
    ? store.firmwareHelper.getAvailableUpdate(device.software_id, device.firmwareVersion)
    : null
  if (!offered) return 'no new firmware needed'
  return null
}

// One run of batches per store at a time; a second "Update All" during it adds the devices
// the run does not hold yet to its end and waits for the same run.
const runs = new WeakMap()

async function runBatches(store, run) {
  for (let next = 0; next < run.queue.length; next += store.updateBatchSize) {
    const batch = []
    for (const item of run.queue.slice(next, next + store.updateBatchSize)) {
      const device = currentRecord(store, item.device)
      const why = skipReason(store, device, item.since)
      if (why) {
        info(`updateAll: skipping ${item.device.id}: ${why}`)
        recordEvent('ended', device ?? item.device, { run: run.id, outcome: 'skipped', detail: why })
      } else batch.push(device)
    }
    // A failure ends its own update; updateFirmware has logged it, and later batches run.
    await Promise.all(batch.map((d) => store.updateFirmware(d, { run: run.id }).catch(() => {})))
  }
}

export function updateAll(store) {
  const since = startCount
  const candidates = store.vendorDevices.filter(
    (d) => d.hasNewFirmware && !d.update?.updating && !d.hasIPConflict && !d.statusUnknown)
  const running = runs.get(store)
  if (running) {
    const joining = candidates.filter((d) => !running.queue.some((q) => sameDevice(q.device, d)))
    info(`updateAll: already running; ${joining.length} more devices join it`)
    running.queue.push(...joining.map((device) => ({ device, since })))
    return running.done
  }
  const run = { id: newRun(), queue: candidates.map((device) => ({ device, since })), done: null }
  runs.set(store, run)
  run.done = runBatches(store, run).finally(() => runs.delete(store))
  return run.done
}
