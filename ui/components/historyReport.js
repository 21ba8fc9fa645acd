// The history export: one CSV row per transfer with its check's outcome, written by the
// inventory's CSV code (the same quoting and formula neutralising). Plain functions.
import { toCsv, utcText } from './inventory.js'

export const HISTORY_COLUMNS = [
  'run', 'started (UTC)', 'ended (UTC)', 'name', 'host', 'ip', 'serial', 'model', 'model id',
  'version before', 'file', 'version sent', 'outcome', 'detail', 'check', 'reported version', 'checked (UTC)',
]

export const SPANS = Object.freeze([
  { name: 'today', label: 'today' },
  { name: 'run', label: 'this run' },
  { name: 'all', label: 'everything' },
])

// What the row says of an ended transfer; a start with no end says the transfer never ended
// (the application closed during it).
const OUTCOME = { success: 'succeeded', failed: 'failed', cancelled: 'cancelled', skipped: 'skipped' }

const at = (e) => utcText(Date.parse(e.time))
const DEVICE = ['name', 'host', 'ip', 'serial', 'model', 'model_id']
const SENT = ['versionBefore', 'file', 'versionSent']

function fill(row, e) {
  for (const k of [...DEVICE, ...SENT]) if (e[k] !== undefined && e[k] !== '') row[k] = e[k]
}

// Events oldest first, as the host answers a span; rows in the order their first event came.
export function historyRows(events) {
  const rows = []
  const byTransfer = new Map()
  const rowOf = (e) => {
    let row = e.transfer ? byTransfer.get(e.transfer) : undefined
    if (!row) {
      row = { run: e.run ?? '', started: '', ended: '', outcome: '', detail: '', check: '', reported: '', checked: '' }
      rows.push(row)
      if (e.transfer) byTransfer.set(e.transfer, row)
    }
    fill(row, e)
    return row
  }
  for (const e of events) {
    const row = rowOf(e)
    if (e.event === 'started') {
      row.started = at(e)
      if (!row.outcome) row.outcome = 'unfinished'
    } else if (e.event === 'ended') {
      row.ended = at(e)
      row.outcome = OUTCOME[e.outcome] ?? e.outcome ?? ''
      row.detail = e.detail ?? ''
    } else if (e.event === 'check') {
      // A device may report twice (another version, then the one sent): the last word counts.
      row.check = e.outcome ?? ''
      row.reported = e.reported ?? ''
      row.checked = at(e)
    }
  }
  return rows.map((r) => [
    r.run, r.started, r.ended, r.name, r.host, r.ip, r.serial, r.model, r.model_id,
    r.versionBefore, r.file, r.versionSent, r.outcome, r.detail, r.check, r.reported, r.checked,
  ])
}

export const historyCsv = (events) => toCsv(historyRows(events), HISTORY_COLUMNS)

// ve-luna-update-history-today-20261230-102030.csv (UTC)
export function historyFileName(span, now = Date.now()) {
  const t = utcText(now).replace(/[-:]/g, '').replace('T', '-').replace('Z', '')
  return `ve-luna-update-history-${span}-${t}.csv`
}

// The history panel's wording of one event.
export function eventText(e) {
  if (e.event === 'started') return `transfer of ${e.versionSent ?? ''} started`.replace('  ', ' ')
  if (e.event === 'ended') return OUTCOME[e.outcome] ?? e.outcome ?? ''
  if (e.event === 'check') return e.outcome === 'mismatch' ? `mismatch: reports ${e.reported ?? ''}` : e.outcome ?? ''
  return e.event ?? ''
}

// What a row shows of its device's last event.
export function lastText(e) {
  if (!e) return ''
  if (e.event === 'started') return 'unfinished'
  return e.event === 'check' ? e.outcome ?? '' : OUTCOME[e.outcome] ?? e.outcome ?? ''
}

// 12-30 10:20, in UTC as everything the history shows: short enough for a row's narrow
// status cell; the row's tooltip has the whole time.
export function shortUtc(time) {
  const t = utcText(Date.parse(time))
  return t ? `${t.slice(5, 10)} ${t.slice(11, 16)}` : ''
}
