// In-memory stand-in for ui/host/index.js, for page tests. Use it as
//
//   vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
//   import { fake } from './fakeHost.js'
//   beforeEach(() => fake.reset())
//
// It exports the same functions as the real module and, as `fake`, the controls:
//   fake.files(tree)                 folder tree under the resource folder, e.g.
//                                    { resources: { firmware: { 'A-1.0.0.bin': 'bytes' | Uint8Array | size } } }
//   fake.emit(event, payload, label) deliver an event as the host would ('main' by default;
//                                    null = to the whole application)
//   fake.handle(cmd, fn)             answer a command: fn(args) -> value | Promise; throw to reject
//   fake.fail(op, error)             make 'listen:EVENT', 'readDir', 'readFile:PATH', 'join',
//                                    'getVersion' reject with error
//   fake.invokes                     every invoke as { cmd, args }
//   fake.logs                        every log record as { level: 'info', message }
//   fake.logged(level)               the messages of one level
//   fake.listeners                   current listeners { event, handler, target }
//   fake.uploads                     every upload as { id, url, filePath, headers, progress(n), finish(v), fail(e) }
//   fake.upload(fn)                  how uploads behave: fn(upload) -> value | Promise (undefined:
//                                    held until upload.finish(v) or upload.fail(e)); default sends
//                                    the file from the fake tree in chunks of fake.chunkSize and answers ""
//   fake.console                     lines written by attachConsole
//   fake.history                     the update history the host keeps, events as stored;
//                                    fake.now() stamps them (Date.now() unless replaced)
export const BaseDirectory = Object.freeze({
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Desktop: 6, Document: 7, Download: 8,
  Executable: 9, Font: 10, Home: 11, Picture: 12, Public: 13, Runtime: 14, Template: 15, Video: 16,
  Resource: 17, App: 18, Log: 19, Temp: 20, AppConfig: 21, AppData: 22, AppLocalData: 23,
  AppCache: 24, AppLog: 25,
})

export const RESOURCE_DIR = '/opt/ve-luna'
const LEVELS = { 1: 'trace', 2: 'debug', 3: 'info', 4: 'warn', 5: 'error' }

function deferredParts() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

function toBytes(content) {
  if (content instanceof Uint8Array) return content
  if (typeof content === 'number') return new Uint8Array(content)
  return new TextEncoder().encode(String(content))
}

const state = {}
let nextEventId = 1

export const fake = {
  chunkSize: 65536,
  version: '2026.24.0+27278842238',

  reset() {
    state.tree = {}
    state.handlers = new Map()
    state.failures = new Map()
    state.uploadFn = null
    this.invokes = []
    this.logs = []
    this.listeners = []
    this.uploads = []
    this.console = []
    this.history = []
    this.now = () => Date.now()
    this.chunkSize = 65536
    this.version = '2026.24.0+27278842238'
  },

  files(tree) { state.tree = tree },
  handle(cmd, fn) { state.handlers.set(cmd, fn) },
  fail(op, err) { state.failures.set(op, err) },
  upload(fn) { state.uploadFn = fn },
  logged(level) { return this.logs.filter((r) => r.level === level).map((r) => r.message) },

  emit(event, payload, windowLabel = 'main') {
    const record = { event, windowLabel, payload, id: nextEventId++ }
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue
      if (l.target && windowLabel && l.target !== windowLabel) continue
      l.handler(record)
    }
  },

  // The node at an absolute path of the fake resource folder, or undefined.
  node(absPath) {
    if (!absPath.startsWith(RESOURCE_DIR + '/')) return undefined
    let node = state.tree
    for (const part of absPath.slice(RESOURCE_DIR.length + 1).split('/').filter(Boolean)) {
      if (node === null || typeof node !== 'object' || node instanceof Uint8Array) return undefined
      node = node[part]
      if (node === undefined) return undefined
    }
    return node
  },
}
fake.reset()

function checkFailure(op) {
  if (state.failures.has(op)) return Promise.reject(state.failures.get(op))
  return null
}

const isFolder = (node) => node !== null && typeof node === 'object' && !(node instanceof Uint8Array)

function listing(absPath, node, recursive) {
  return Object.entries(node).map(([name, child]) => {
    const p = `${absPath}/${name}`
    if (!isFolder(child)) return { path: p, name, children: null }
    return { path: p, name, children: recursive ? listing(p, child, true) : null }
  })
}

function defaultUpload(up) {
  const node = fake.node(up.filePath)
  if (node === undefined || isFolder(node)) {
    throw 'No such file or directory (os error 2)'
  }
  const size = toBytes(node).length
  for (let sent = 0; sent < size;) {
    const n = Math.min(fake.chunkSize, size - sent)
    sent += n
    up.progress(n)
  }
  return ''
}

function startUpload(args) {
  const d = deferredParts()
  let total = 0
  const up = {
    ...args,
    sent: () => total,
    progress(n) {
      total += n
      fake.emit('upload://progress', { id: args.id, progress: n, total }, 'main')
    },
    finish: (v = '') => d.resolve(v),
    fail: (e) => d.reject(e),
    done: d.promise,
  }
  fake.uploads.push(up)
  Promise.resolve()
    .then(() => (state.uploadFn ?? defaultUpload)(up))
    .then((v) => { if (v !== undefined) d.resolve(v) }, (e) => d.reject(e))
  return d.promise
}

export function invoke(cmd, args = {}) {
  fake.invokes.push({ cmd, args })
  if (cmd === 'plugin:log|log') {
    fake.logs.push({ level: LEVELS[args.level], message: args.message })
    return Promise.resolve(null)
  }
  const failed = checkFailure(`invoke:${cmd}`)
  if (failed) return failed
  if (state.handlers.has(cmd)) {
    try {
      return Promise.resolve(state.handlers.get(cmd)(args))
    } catch (e) {
      return Promise.reject(e)
    }
  }
  if (cmd === 'plugin:upload|upload') return startUpload(args)
  if (cmd === 'mdns_browse') return new Promise(() => {}) // pending while discovery runs
  if (cmd === 'manual_devices_list') return Promise.resolve([])
  if (cmd.startsWith('plugin:history|')) return Promise.resolve(historyCommand(cmd.slice(15), args))
  return Promise.reject(`command ${cmd} not found`)
}

// The host's history commands over fake.history, as host/history/ answers them.
function historyCommand(name, args) {
  const same = (e) => (args.serial && e.serial === args.serial) || (args.host && e.host === args.host)
  if (name === 'record') {
    const stored = { time: new Date(fake.now()).toISOString(), ...args.event }
    fake.history.push(stored)
    return stored
  }
  if (name === 'device') return fake.history.filter(same).reverse().slice(0, args.limit ?? 20)
  if (name === 'span') {
    return {
      events: fake.history.filter((e) => {
        const t = Date.parse(e.time)
        return (args.from === undefined || t >= args.from) && (args.to === undefined || t < args.to) &&
          (!args.run || e.run === args.run)
      }),
    }
  }
  if (name === 'latest') {
    const last = new Map()
    for (const e of fake.history) {
      const key = e.serial ? `s:${e.serial}` : `h:${e.host}`
      last.delete(key)
      last.set(key, e)
    }
    return { devices: [...last.values()], lastRun: fake.history.at(-1)?.run ?? null }
  }
  throw `command plugin:history|${name} not found`
}

export function listen(event, handler, { target } = {}) {
  const failed = checkFailure(`listen:${event}`)
  if (failed) return failed
  const l = { event, handler, target: target ?? null }
  fake.listeners.push(l)
  return Promise.resolve(() => {
    fake.listeners = fake.listeners.filter((x) => x !== l)
  })
}

export function emit(event, payload) {
  fake.emit(event, payload, null)
  return Promise.resolve()
}

function log(level, message) {
  return invoke('plugin:log|log', { level, message, location: 'webview::unknown', file: null, line: null, keyValues: null })
}
export const trace = (m) => log(1, m)
export const debug = (m) => log(2, m)
export const info = (m) => log(3, m)
export const warn = (m) => log(4, m)
export const error = (m) => log(5, m)

export function attachConsole() {
  return listen('log://log', (e) => { fake.console.push(e.payload.message) })
}

export const fs = {
  readDir(p, { dir, recursive } = {}) {
    const failed = checkFailure('readDir')
    if (failed) return failed
    const abs = dir === BaseDirectory.Resource && !p.startsWith('/') ? `${RESOURCE_DIR}/${p}` : p
    const node = fake.node(abs)
    if (!isFolder(node)) return Promise.reject(`No such file or directory (os error 2): ${abs}`)
    return Promise.resolve(listing(abs, node, !!recursive))
  },
  readFile(p) {
    const failed = checkFailure(`readFile:${p}`)
    if (failed) return failed
    const node = fake.node(p)
    if (node === undefined) return Promise.reject('No such file or directory (os error 2)')
    if (isFolder(node)) return Promise.reject('Is a directory (os error 21)')
    return Promise.resolve(toBytes(node))
  },
}

export const path = {
  join(...segments) {
    const failed = checkFailure('join')
    if (failed) return failed
    return Promise.resolve(segments.join('/'))
  },
}

export const app = {
  getVersion() {
    const failed = checkFailure('getVersion')
    if (failed) return failed
    return Promise.resolve(fake.version)
  },
}

export const saveDialog = {
  saveCsv(defaultName, text, kind) {
    return invoke('plugin:export|save_csv', kind ? { defaultName, text, kind } : { defaultName, text })
  },
}

export const updateHistory = {
  record(event) { return invoke('plugin:history|record', { event }) },
  device({ serial, host }, limit) { return invoke('plugin:history|device', { serial, host, limit }) },
  span({ from, to, run } = {}) { return invoke('plugin:history|span', { from, to, run }) },
  latest() { return invoke('plugin:history|latest', {}) },
}

export const manualDevices = {
  list() {
    return invoke('manual_devices_list', {})
  },
  add(address) {
    return invoke('manual_devices_add', { address })
  },
  remove(address) {
    return invoke('manual_devices_remove', { address })
  },
}

export const appWindow = {
  label: 'main',
  setMinSize(width, height) {
    return invoke('plugin:window|set_min_size', { width, height })
  },
}
