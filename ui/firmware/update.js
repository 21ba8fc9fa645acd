import { info, warn, error } from '../host/index.js'
import { urlHost } from '../stores/mdnsEntry.js'
import { uploadFile } from './upload.js'

export const FAILURE_TEXT = 'An error occured during device update'

// Backstop for a device that stops answering without closing the connection. The host's
// upload command enforces 60 s without progress and 10 min without a response after the last
// byte; these page limits lie a little beyond those so that the host's own error normally
// wins, and they still free the views if the host never answers. Mutable for tests.
export const uploadLimits = {
  stallMs: 75 * 1000,
  responseMs: 10.5 * 60 * 1000,
}

// Device addresses with a host transfer still running. A record whose watchdog has fired, or
// a record removed and announced again, must not start a second transfer to the same device.
const transfersRunning = new Set()

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))

export function firmwareUrl(device) {
  return `http://${urlHost(device.ip)}:${device.port}/api/firmware`
}

// Fails when progress stalls or the response does not come; started() re-arms it.
function watchdog(fileSize) {
  let timer = null
  let fail = null
  const failed = new Promise((_, reject) => { fail = reject })
  const arm = (sentAll) => {
    clearTimeout(timer)
    timer = sentAll
      ? setTimeout(() => fail(new Error(`no response from the device ${uploadLimits.responseMs / 1000} s after the last byte`)), uploadLimits.responseMs)
      : setTimeout(() => fail(new Error(`upload stalled: no progress for ${uploadLimits.stallMs / 1000} s`)), uploadLimits.stallMs)
  }
  arm(fileSize === 0)
  return {
    failed,
    progress: (total) => arm(total >= fileSize),
    stop: () => clearTimeout(timer),
  }
}

export async function updateFirmware(store, device) {
  const url = firmwareUrl(device)
  if (device.update?.updating || transfersRunning.has(url)) {
    warn(`updateFirmware: ${device.id} is already being updated`)
    return
  }
  info(`updateFirmware: ${device.id}`)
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
    state.complete = true
    state.updating = false
    throw new Error('No new firmware found')
  }

  info(`update firmware: ${device.name} ${device.ip}:${device.port} ${entry.file.path}`)
  const fileSize = entry.file_size
  const dog = watchdog(fileSize)
  transfersRunning.add(url)
  const transfer = uploadFile(url, entry.file.path, (_progress, total) => {
    state.progress = Math.round((total * 100) / fileSize)
    dog.progress(total)
  }, { 'Content-Type': 'application/octet-stream' })
  transfer.then(() => {}, () => {}).finally(() => transfersRunning.delete(url))

  try {
    await Promise.race([transfer, dog.failed])
    info(`updateFirmware: id=${device.id}`)
    state.success = true
    device.firmwareVersion = device.updateFirmwareVersion
    device.hasNewFirmware = false
    device.updateFirmwareVersion = ''
  } catch (e) {
    state.success = false
    state.result = FAILURE_TEXT
    error(`upload error: ${errorText(e)}`)
  } finally {
    dog.stop()
    state.complete = true
    state.updating = false
  }
}

export async function updateAll(store) {
  const candidates = store.vendorDevices.filter(
    (d) => d.hasNewFirmware && !d.update?.updating && !d.hasIPConflict)
  const size = store.updateBatchSize
  for (let i = 0; i < candidates.length; i += size) {
    // Failed transfers end normally; only "No new firmware found" rejects and stops the runs.
    await Promise.all(candidates.slice(i, i + size).map((d) => store.updateFirmware(d)))
  }
}
