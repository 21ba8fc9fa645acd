// A stand-in host for the page in a plain browser: discovery reports a fixed set of
// devices, uploads progress on timers. The query string picks the scene:
//   ?scene=control|conflict|update|failed|many&n=500&hold=1&devicePort=8766&scroll=px
// "update" and "failed" press "Update All" once the devices are listed; "hold" keeps
// the transfers at their half-way mark so a screenshot catches the progress bars;
// "devicePort" adds an amp at 127.0.0.1 on that port and selects it.
export const BaseDirectory = Object.freeze({ Resource: 17, AppLog: 25 })

const params = new URLSearchParams(window.location.search)
const scene = params.get('scene') || 'control'
const listeners = []
let nextEventId = 1

function send(event, payload) {
  const record = { event, windowLabel: 'main', payload, id: nextEventId++ }
  for (const l of [...listeners]) if (l.event === event) l.handler(record)
}

function entry(label, ip, props, port = 80) {
  return {
    name: `${label}._tesconnect._tcp.local.`,
    host: `${label.toLowerCase().replace(/\s+/g, '-')}.local.`,
    port,
    addresses: ip === null ? [] : [ip],
    properties: { vendor_id: '37', vendor: 'Tessaly', software_id: '1', ...props },
  }
}

function devicesOf(name) {
  if (name === 'many') {
    const n = Number(params.get('n') || 500)
    return Array.from({ length: n }, (_, i) => entry(`Amp ${i + 1}`, `169.254.${(i >> 8) + 20}.${(i & 255) + 1}`, {
      model: 'Solaridge Connect 4', model_id: String(i % 3 === 0 ? 10001 : 3), serial: `M${i}`,
      firmware_version: i % 2 ? '1.3.0' : '1.4.0',
    }))
  }
  const list = [
    entry('Stage Left', '169.254.10.20', { model: 'Solaridge Connect 8', model_id: '3', serial: 'A100', firmware_version: '1.3.0' }),
    entry('Stage Right', '169.254.10.21', { model: 'Solaridge Connect 8', model_id: '3', serial: 'A101', firmware_version: '1.4.0' }),
    entry('Front Fill', 'fe80::1%3', { model: 'Solaridge Connect 4', model_id: '7', serial: 'A102', firmware_version: '1.10.0' }, 8080),
    entry('Rack Unit', '169.254.10.30', { model: 'Power Rack', model_id: '10000', serial: 'R1', firmware_version: '1.3.0' }),
    entry('Wall Panel', '169.254.10.40', { model: 'Panel W', model_id: '10001', serial: 'P1', firmware_version: '1.9.0' }),
    entry('Dark Panel', '169.254.10.41', { model: 'Panel D', model_id: '10002', serial: 'P2', firmware_version: '1.4.0' }),
  ]
  const devicePort = params.get('devicePort')
  if (devicePort) {
    // A device whose web page a loopback server stands in for; it gets selected.
    list.unshift(entry('Bench Amp', '127.0.0.1', { model: 'Solaridge Connect 2', model_id: '2', serial: 'B1', firmware_version: '1.4.0' }, Number(devicePort)))
  }
  if (name === 'conflict') {
    list.push(entry('Delay Tower', '169.254.10.21', { model: 'Solaridge Connect 4', model_id: '3', serial: 'A103', firmware_version: '1.3.0' }))
  }
  return list
}

const FIRMWARE = [{ path: '/demo/resources/firmware/KestrelConnect-1.4.0.bin', name: 'KestrelConnect-1.4.0.bin', children: null }]
const FILE_SIZE = 1000

function upload({ id, url }) {
  const failing = scene === 'failed' && url.includes('169.254.10.30')
  const hold = params.get('hold') === '1'
  return new Promise((resolve, reject) => {
    let total = 0
    const step = () => {
      total += 100
      send('upload://progress', { id, progress: 100, total })
      if (failing && total >= 300) return reject('request failed with status code 500: busy')
      if (hold && total >= 500) return undefined
      if (total >= FILE_SIZE) return resolve('')
      setTimeout(step, 60)
    }
    setTimeout(step, 60)
  })
}

export function invoke(cmd, args = {}) {
  if (cmd === 'plugin:log|log') return Promise.resolve(null)
  if (cmd === 'mdns_browse') {
    setTimeout(() => devicesOf(scene).forEach((e) => send('MDNS_SCAN_ADD', e)), 50)
    if (scene === 'update' || scene === 'failed') {
      setTimeout(() => document.querySelector('[data-test="update-all"]')?.click(), 600)
    }
    if (params.get('scroll')) {
      setTimeout(() => { document.querySelector('.update-page').scrollTop = Number(params.get('scroll')) }, 1500)
    }
    if (params.get('devicePort')) {
      setTimeout(() => document.querySelector('.c-device-item--pointer')?.click(), 600)
    }
    if (scene === 'failed') {
      // Rest the pointer on the failed row's warning icon.
      setTimeout(() => document.querySelector('[data-test="failed"]')
        ?.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse', clientX: 1000, clientY: 400 })), 2000)
    }
    return new Promise(() => {})
  }
  if (cmd === 'plugin:upload|upload') return upload(args)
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
  readFile: () => Promise.resolve(new Uint8Array(FILE_SIZE)),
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
