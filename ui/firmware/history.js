// The update history as the page sees it: the events it tells the host (which stamps and
// keeps them in the configuration folder), the last one of each device for the update
// view's rows, and the reads behind the history panel and the history export.
import { reactive } from 'vue'
import { error, updateHistory } from '../host/index.js'

export const HISTORY_EVENTS = 20

// last: the newest event of each device, by "s:{serial}" or "h:{host}"; lastRun: the run of
// the newest event stored; shown: the device whose history the panel shows, or null.
export const historyState = reactive({ last: new Map(), lastRun: null, sessionRun: null, shown: null })

const keyOf = (e) => (e.serial ? `s:${e.serial}` : `h:${e.host}`)
const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))

// 20261230-102030-3fa9: one Update All, or one update button.
export function newRun(now = Date.now()) {
  const t = new Date(now).toISOString().replace(/\.\d{3}Z$/, '').replace(/[-:]/g, '').replace('T', '-')
  const a = new Uint16Array(1)
  crypto.getRandomValues(a)
  const run = `${t}-${a[0].toString(16).padStart(4, '0')}`
  historyState.sessionRun = run
  return run
}

let transfers = 0
export const newTransfer = (run) => `${run}/${++transfers}`

function note(stored) {
  if (!stored || typeof stored !== 'object') return
  historyState.last.set(keyOf(stored), stored)
  historyState.lastRun = stored.run
}

// The device's newest event, found as the registry finds a device: serial, else host.
export function lastEvent(device) {
  if (!device) return null
  return (device.serial ? historyState.last.get(`s:${device.serial}`) : undefined)
    ?? historyState.last.get(`h:${device.host}`) ?? null
}

const DEVICE = ['name', 'host', 'ip', 'serial', 'model', 'model_id']

// Events go to the host one after another, so that the file keeps the order they happened in.
let queue = Promise.resolve()
export function recordEvent(kind, device, fields) {
  const event = { event: kind }
  for (const k of DEVICE) if (device?.[k] !== undefined && device[k] !== null) event[k] = String(device[k])
  for (const [k, v] of Object.entries(fields)) if (v !== undefined && v !== null) event[k] = String(v)
  const sent = queue.then(() => updateHistory.record(event)).then(note, (e) => {
    error(`update history: the ${kind} event of ${event.host} was not kept: ${errorText(e)}`)
  })
  queue = sent
  return sent
}

// The last of each device, from the host, once per page; events noted meanwhile stay.
let loading = null
export function loadHistory() {
  if (!loading) {
    const noted = new Set(historyState.last.keys())
    loading = updateHistory.latest().then((answer) => {
      for (const e of answer?.devices ?? []) if (!noted.has(keyOf(e))) historyState.last.set(keyOf(e), e)
      if (!historyState.lastRun && answer?.lastRun) historyState.lastRun = answer.lastRun
    }, (e) => {
      loading = null
      error(`update history: cannot read it: ${errorText(e)}`)
    })
  }
  return loading
}

export function deviceHistory(device, limit = HISTORY_EVENTS) {
  return updateHistory.device({ serial: device.serial ?? '', host: device.host ?? '' }, limit)
}

// The events of a span: "today" (since local midnight), "run" (this run: the session's
// latest, else the history's), "all".
export async function spanEvents(span, now = Date.now()) {
  if (span === 'today') {
    const midnight = new Date(now)
    midnight.setHours(0, 0, 0, 0)
    return (await updateHistory.span({ from: midnight.getTime() })).events
  }
  if (span === 'run') {
    const run = historyState.sessionRun ?? historyState.lastRun
    return run ? (await updateHistory.span({ run })).events : []
  }
  return (await updateHistory.span({})).events
}

// For tests: a page that starts afresh.
export function resetHistoryState() {
  historyState.last.clear()
  historyState.lastRun = null
  historyState.sessionRun = null
  historyState.shown = null
  loading = null
  queue = Promise.resolve()
}
