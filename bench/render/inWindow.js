// Timed inside the application's own window (through WebDriver's execute_async_script):
// the registry store gets N records, then both views are entered and one device's
// progress is changed, each until the page holds the result and has laid it out.
// References in the same page: a plain N-row table built with DOM calls, one text change.
// Last argument: the WebDriver callback; before it, N.
const done = arguments[arguments.length - 1]
const N = arguments[0]

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const layout = () => document.body.offsetHeight
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))

// Until the page is drawn and its compositor keeps pace (two frames at most 50 ms apart;
// 5 s at most). A timed step that starts while the previous step's frame is still being
// painted blocks on that paint when it removes a view (WebKit destroys the view's layers
// only after the painting of their tiles has finished), so it would time that paint.
async function drawn() {
  const until = performance.now() + 5000
  let last = await frame()
  while (performance.now() < until) {
    const t = await frame()
    if (t - last <= 50) return
    last = t
  }
}

function when(check) {
  return new Promise((resolve) => {
    if (check()) return resolve()
    const mo = new MutationObserver(() => { if (check()) { mo.disconnect(); resolve() } })
    mo.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true })
  })
}

function record(i) {
  const host = `amp-${i + 1}.local.`
  return {
    id: `amp-${i + 1}`, service: `Amp ${i + 1}._tesconnect._tcp.local.`, name: `Amp ${i + 1}`, host,
    ip: `169.254.${(i >> 8) & 255}.${(i & 255) + 1}`, port: 80, software_id: 1, vendor_id: 37,
    model_id: i % 4 === 0 ? 10001 + (i % 8) : 3, vendor: 'Tessaly Audio', model: 'SRc4x700', serial: `S${i}`,
    device_class: '', device_type: '', api_version: '', firmwareVersion: i % 2 ? '1.4.0' : '1.5.0',
    hasNewFirmware: i % 2 === 1, updateFirmwareVersion: i % 2 ? '1.5.0' : '', hasIPConflict: false,
    lastSeen: Date.now(), update: null,
  }
}

// Where a step's time went: until the page holds the result (script: the router, the
// views' set-up and rendering, the old view's removal) and its layout after that.
const splits = []

async function timeRoute(hash, selector, least) {
  await drawn()
  await settle()
  const t0 = performance.now()
  window.location.hash = hash
  await when(() => document.querySelectorAll(selector).length >= least)
  const built = performance.now()
  layout()
  const done = performance.now()
  splits.push(`${hash} script ${(built - t0).toFixed(0)} layout ${(done - built).toFixed(0)} ms (${document.querySelectorAll(selector).length} drawn)`)
  return done - t0
}

// Every record is counted in the group titles: amps (model 3) and panels (10001..10008).
function allListed() {
  const counts = [...document.querySelectorAll('.control-group .q-item__label')]
    .map((e) => Number((/\((\d+)\)/.exec(e.textContent) || [0, 0])[1]))
  return counts.length === 2 && counts[0] + counts[1] === N
}

function referenceTable() {
  const t0 = performance.now()
  const table = document.createElement('table')
  for (let i = 0; i < N; i++) {
    const tr = table.insertRow()
    for (const text of [`Amp ${i}`, `169.254.0.${i}`, 'SRc8', '1.3.0', 'update']) tr.insertCell().textContent = text
  }
  document.body.appendChild(table)
  layout()
  const dt = performance.now() - t0
  table.remove()
  return dt
}

// Some engines give the clock in whole milliseconds: small steps are timed as a mean.
function referenceText() {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const t0 = performance.now()
  for (let i = 1; i <= 200; i++) {
    el.textContent = `${i}%`
    layout()
  }
  const mean = (performance.now() - t0) / 200
  el.remove()
  return mean
}

async function run() {
  const app = document.getElementById('q-app').__vue_app__
  const store = app.config.globalProperties.$pinia._s.get('app')
  const result = { devices: N }
  const refs = []
  for (let i = 0; i < 5; i++) refs.push(referenceTable())
  result.referenceTableMs = median(refs)
  result.referenceTextMs = referenceText()

  window.location.hash = '#/control'
  await settle()
  store.devices.splice(0, store.devices.length, ...Array.from({ length: N }, (_, i) => record(i)))
  await when(allListed)

  const rows = Math.min(N, 10)
  const firstAt = performance.now()
  let resolvedAt = null
  const stop = app.config.globalProperties.$router.afterEach(() => { resolvedAt ??= performance.now() })
  result.updateFirstMs = await timeRoute('#/update', 'tr.c-update-row', rows)
  stop()
  if (resolvedAt !== null) splits.push(`first entry: route resolved (module loaded) at +${(resolvedAt - firstAt).toFixed(0)} ms`)
  // What the first entry fetched (the view's module and whatever it needs), from its start.
  for (const r of performance.getEntriesByType('resource')) {
    if (r.startTime < firstAt) continue
    splits.push(`fetched ${r.name.replace(/^.*\//, '')} at +${(r.startTime - firstAt).toFixed(0)} for ${r.duration.toFixed(0)} ms`)
  }
  const control = []
  const update = []
  for (let i = 0; i < 3; i++) {
    control.push(await timeRoute('#/control', '.c-device-item', rows))
    update.push(await timeRoute('#/update', 'tr.c-update-row', rows))
  }
  result.controlMs = median(control)
  result.updateMs = median(update)

  // One device's transfer as the update procedure reports it on the record.
  const device = store.devices.find((d) => d.hasNewFirmware)
  device.update = { updating: true, complete: false, result: '' }
  await when(() => document.querySelector('[data-test="progress-bar"]'))
  const label = document.querySelector('[data-test="progress-bar"]').parentElement
  const times = []
  let script = 0
  for (let p = 1; p <= 100; p++) {
    await settle()
    const t0 = performance.now()
    device.update.progress = p
    await when(() => label.textContent.includes(`${p}%`))
    script += performance.now() - t0
    layout()
    times.push(performance.now() - t0)
  }
  device.update = null
  const sum = times.reduce((a, b) => a + b, 0)
  result.progressMeanMs = sum / times.length
  result.progressMaxMs = Math.max(...times)
  splits.push(`progress script ${(script / times.length).toFixed(2)} layout ${((sum - script) / times.length).toFixed(2)} ms mean`)
  result.splits = splits
  return result
}

run().then(done, (e) => done({ error: String(e && e.stack || e) }))
