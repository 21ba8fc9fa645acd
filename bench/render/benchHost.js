// Host stand-in that times the views with N devices (?n=500, default 500):
//   reference   a plain 500-row table built with DOM calls, and one text change, same page
//   update      first entry of the update view (module load included) and a re-entry
//   control     re-entry of the control view
//   progress    one device's progress report until its row is patched, then laid out
// Results go to <pre id="bench-result"> as JSON, and to the console.
export const BaseDirectory = Object.freeze({ Resource: 17, AppLog: 25 })

const params = new URLSearchParams(window.location.search)
const N = Number(params.get('n') || 500)
const listeners = []
let nextEventId = 1
let heldUpload = null

function send(event, payload) {
  const record = { event, windowLabel: 'main', payload, id: nextEventId++ }
  for (const l of [...listeners]) if (l.event === event) l.handler(record)
}

function entry(i) {
  return {
    name: `Amp ${i + 1}._tesconnect._tcp.local.`,
    host: `amp-${i + 1}.local.`,
    port: 80,
    addresses: [`169.254.${(i >> 8) & 255}.${(i & 255) + 1}`],
    properties: {
      vendor_id: '37', vendor: 'Tessaly', software_id: '1', serial: `S${i}`,
      model: 'Solaridge Connect 8', model_id: String(i % 4 === 0 ? 10001 + (i % 8) : 3),
      firmware_version: i % 2 ? '1.3.0' : '1.4.0',
    },
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const layout = () => document.body.offsetHeight
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// Resolves once `done()` holds, checked after every DOM mutation.
function when(done) {
  return new Promise((resolve) => {
    if (done()) return resolve()
    const mo = new MutationObserver(() => {
      if (done()) { mo.disconnect(); resolve() }
    })
    mo.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true })
  })
}

// Until the view's list is in the page and laid out. A list that draws only the rows
// near the visible part (the update table) counts as built once it holds those.
async function timeRoute(hash, selector, least = N) {
  await settle()
  const t0 = performance.now()
  window.location.hash = hash
  await when(() => document.querySelectorAll(selector).length >= least)
  const built = performance.now()
  layout()
  const done = performance.now()
  const rows = document.querySelectorAll(selector).length
  splits.push(`${hash} build ${(built - t0).toFixed(1)} layout ${(done - built).toFixed(1)} (${rows} drawn)`)
  return done - t0
}
const VISIBLE_ROWS = Math.min(N, 10)
const splits = []

// Every record is counted in the group titles: amps (model 3) and panels (10001..10008).
function allListed() {
  const counts = [...document.querySelectorAll('.control-group .q-item__label')]
    .map((e) => Number((/\((\d+)\)/.exec(e.textContent) || [0, 0])[1]))
  return counts.length === 2 && counts[0] + counts[1] === N
}

function referenceTable() {
  const t0 = performance.now()
  const box = document.createElement('div')
  const table = document.createElement('table')
  for (let i = 0; i < N; i++) {
    const tr = table.insertRow()
    for (const text of [`Amp ${i}`, `169.254.0.${i}`, 'SRc8', '1.3.0', 'update']) tr.insertCell().textContent = text
  }
  box.appendChild(table)
  document.body.appendChild(box)
  layout()
  const dt = performance.now() - t0
  box.remove()
  return dt
}

function referenceText() {
  const el = document.createElement('div')
  el.textContent = '0%'
  document.body.appendChild(el)
  layout()
  const times = []
  for (let i = 1; i <= 50; i++) {
    const t0 = performance.now()
    el.textContent = `${i}%`
    layout()
    times.push(performance.now() - t0)
  }
  el.remove()
  return median(times)
}

async function run() {
  const result = { devices: N }
  const refs = []
  for (let i = 0; i < 5; i++) refs.push(referenceTable())
  result.referenceTableMs = median(refs)
  result.referenceTextMs = referenceText()

  for (let i = 0; i < N; i++) send('MDNS_SCAN_ADD', entry(i))
  await when(allListed)
  await settle()

  result.updateFirstMs = await timeRoute('#/update', 'tr.c-update-row', VISIBLE_ROWS)
  const controlRuns = []
  const updateRuns = []
  for (let i = 0; i < 3; i++) {
    controlRuns.push(await timeRoute('#/control', '.c-device-item', VISIBLE_ROWS))
    updateRuns.push(await timeRoute('#/update', 'tr.c-update-row', VISIBLE_ROWS))
  }
  result.controlMs = median(controlRuns)
  result.updateMs = median(updateRuns)

  // One device's transfer, reported step by step.
  document.querySelector('[data-test="update-button"]').click()
  await when(() => heldUpload !== null && document.querySelector('[data-test="progress-bar"]'))
  const bar = document.querySelector('[data-test="progress-bar"]')
  const label = bar.parentElement
  const times = []
  for (let step = 1; step <= 60; step++) {
    await settle()
    const expected = `${step}%`
    const t0 = performance.now()
    send('upload://progress', { id: heldUpload.id, progress: 10, total: step * 10 })
    await when(() => label.textContent.includes(expected))
    layout()
    times.push(performance.now() - t0)
  }
  result.splits = splits
  result.progressMedianMs = median(times)
  result.progressMaxMs = Math.max(...times)
  result.renderRatioControl = result.controlMs / result.referenceTableMs
  result.renderRatioUpdate = result.updateMs / result.referenceTableMs
  result.progressRatio = result.progressMedianMs / result.referenceTextMs

  const pre = document.createElement('pre')
  pre.id = 'bench-result'
  pre.textContent = JSON.stringify(result)
  document.body.appendChild(pre)
  console.log('bench-result', JSON.stringify(result))
}

const FIRMWARE = [{ path: '/bench/resources/firmware/KestrelConnect-1.4.0.bin', name: 'KestrelConnect-1.4.0.bin', children: null }]

export function invoke(cmd, args = {}) {
  if (cmd === 'plugin:log|log') return Promise.resolve(null)
  if (cmd === 'mdns_browse') {
    setTimeout(run, 100)
    return new Promise(() => {})
  }
  if (cmd === 'plugin:upload|upload') {
    return new Promise((resolve) => { heldUpload = { id: args.id, resolve } })
  }
  return Promise.resolve(null)
}

export function listen(event, handler) {
  const l = { event, handler }
  listeners.push(l)
  return Promise.resolve(() => listeners.splice(listeners.indexOf(l), 1))
}

export const emit = (event, payload) => { send(event, payload); return Promise.resolve() }
const log = () => Promise.resolve()
export const trace = log
export const debug = log
export const info = log
export const warn = log
export const error = log
export const attachConsole = () => Promise.resolve(() => {})
export const fs = {
  readDir: () => Promise.resolve(FIRMWARE),
  readFile: () => Promise.resolve(new Uint8Array(1000)),
}
export const path = { join: (...parts) => Promise.resolve(parts.join('/')) }
export const app = { getVersion: () => Promise.resolve('2026.24.0+27278842238') }
export const appWindow = { label: 'main', setMinSize: () => Promise.resolve() }
// The export is cancelled in the save dialog; no address is kept across starts.
export const saveDialog = { saveCsv: () => Promise.resolve(null) }
// The history is empty and keeps nothing.
export const updateHistory = {
  record: (event) => Promise.resolve({ ...event, time: new Date().toISOString() }),
  device: () => Promise.resolve([]),
  span: () => Promise.resolve({ events: [] }),
  latest: () => Promise.resolve({ devices: [], lastRun: null }),
}
export const manualDevices = {
  list: () => Promise.resolve([]),
  add: (address) => Promise.resolve(address),
  remove: () => Promise.resolve(null),
}
