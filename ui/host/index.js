// The page's only way to the host. Nothing else in ui/ touches the transport.
// Every function here is asynchronous and returns a Promise.
//
//   invoke(cmd, args)                  -> result; rejects with the host's error text
//   listen(event, handler, {target})   -> unlisten(); target 'main' or none (all)
//                                         handler({ event, windowLabel, payload, id })
//   emit(event, payload)
//   trace/debug/info/warn/error(msg)   -> the host log command, levels 1..5
//   attachConsole()                    -> mirrors "log://log" into the console; unlisten()
//   fs.readDir(path, { dir, recursive })  -> [{ path, name, children }]
//   fs.readFile(path, {})              -> Uint8Array
//   path.join(...segments)             -> joined with the host's separator
//   app.getVersion()                   -> "2026.24.0+27278842238"
//   appWindow.setMinSize(width, height)   (logical pixels)
import { transport } from './transport.js'

export const BaseDirectory = Object.freeze({
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Desktop: 6, Document: 7, Download: 8,
  Executable: 9, Font: 10, Home: 11, Picture: 12, Public: 13, Runtime: 14, Template: 15, Video: 16,
  Resource: 17, App: 18, Log: 19, Temp: 20, AppConfig: 21, AppData: 22, AppLocalData: 23,
  AppCache: 24, AppLog: 25,
})

export function invoke(cmd, args = {}) {
  return transport.invoke(cmd, args)
}

// --- events

export async function listen(event, handler, { target } = {}) {
  const args = { event, target: target ?? null }
  const listenerId = await transport.call('event', 'listen', args, (id) => transport.addListener(id, handler))
  let removed = false
  return () => {
    if (removed) return Promise.resolve()
    removed = true
    transport.removeListener(listenerId)
    return transport.call('event', 'unlisten', { event, eventId: listenerId }).then(() => {}, () => {})
  }
}

export function emit(event, payload) {
  return transport.call('event', 'emit', { event, payload: payload ?? null }).then(() => {})
}

// --- logging

// The record's target: the first line of a fresh error's stack, split at "@". Where that
// line is the "Error" heading (some engines add a colon), or a frame of this module
// (engines that start the stack with the innermost frame), it says nothing about the
// caller.
export function locationFromStack(stack) {
  const first = String(stack ?? '').split('\n')[0]
  const parts = first.split('@')
  const head = parts[0].trim()
  if (parts.length > 1 || head === '' || /^Error\b/.test(head)) return 'webview::unknown'
  return head
}

function log(level, message) {
  const location = locationFromStack(new Error().stack)
  // Logging never fails the caller; a record the host refuses is simply not written.
  return invoke('plugin:log|log', { level, message, location, file: null, line: null, keyValues: null })
    .then(() => {}, () => {})
}

export const trace = (message) => log(1, message)
export const debug = (message) => log(2, message)
export const info = (message) => log(3, message)
export const warn = (message) => log(4, message)
export const error = (message) => log(5, message)

// Terminal control sequences (the colours of the host's standard output).
const ESCAPES = /\u001b\[[0-?]*[ -/]*[@-~]/g

export function stripEscapes(text) {
  return String(text ?? '').replace(ESCAPES, '')
}

const CONSOLE_BY_LEVEL = { 1: 'log', 2: 'debug', 3: 'info', 4: 'warn', 5: 'error' }

export function attachConsole() {
  return listen('log://log', (event) => {
    const { message, level } = event.payload ?? {}
    const method = CONSOLE_BY_LEVEL[level] ?? 'log'
    console[method](stripEscapes(message))
  })
}

// --- file system, paths, application, window

function bytesFromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text)
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export const fs = {
  readDir(path, options = {}) {
    return transport.call('fs', 'readDir', { path, options })
  },
  async readFile(path, options = {}) {
    const value = await transport.call('fs', 'readFile', { path, options })
    return value instanceof Uint8Array ? value : bytesFromBase64(value)
  },
  readTextFile(path, options = {}) {
    return transport.call('fs', 'readTextFile', { path, options })
  },
  exists(path, options = {}) {
    return transport.call('fs', 'exists', { path, options })
  },
}

// Files the user places with the host's native save dialog: the host writes the text to
// the one path chosen. Resolves to that path, or null when the user cancelled.
export const saveDialog = {
  // kind "history" names the dialog for the history report; the inventory is the default.
  saveCsv(defaultName, text, kind) {
    return transport.invoke('plugin:export|save_csv', kind ? { defaultName, text, kind } : { defaultName, text })
  },
}

// The update history the host keeps (one line per event in the configuration folder).
export const updateHistory = {
  // Resolves to the event as stored, with the host's time.
  record(event) {
    return transport.invoke('plugin:history|record', { event })
  },
  // The device's latest events, newest first.
  device({ serial, host }, limit) {
    return transport.invoke('plugin:history|device', { serial, host, limit })
  },
  // { events } oldest first: from <= time < to (ms), of one run when given.
  span({ from, to, run } = {}) {
    return transport.invoke('plugin:history|span', { from, to, run })
  },
  // { devices: the newest event of each device, lastRun }
  latest() {
    return transport.invoke('plugin:history|latest', {})
  },
}

// Devices reached by unicast at addresses the user typed; the host keeps the list.
export const manualDevices = {
  list() {
    return transport.invoke('manual_devices_list', {})
  },
  // Resolves to the address as the host keeps it; rejects with why it cannot be added.
  add(address) {
    return transport.invoke('manual_devices_add', { address })
  },
  remove(address) {
    return transport.invoke('manual_devices_remove', { address })
  },
}

export const path = {
  join(...paths) {
    return transport.call('path', 'join', { paths })
  },
  resolve(...paths) {
    return transport.call('path', 'resolve', { paths })
  },
  resolvePath(p, directory) {
    return transport.call('path', 'resolvePath', { path: p, directory })
  },
  normalize(p) {
    return transport.call('path', 'normalize', { path: p })
  },
  dirname(p) {
    return transport.call('path', 'dirname', { path: p })
  },
  basename(p, ext) {
    return transport.call('path', 'basename', ext === undefined ? { path: p } : { path: p, ext })
  },
  extname(p) {
    return transport.call('path', 'extname', { path: p })
  },
  isAbsolute(p) {
    return transport.call('path', 'isAbsolute', { path: p })
  },
}

export const app = {
  getVersion() {
    return transport.call('app', 'getAppVersion')
  },
  getName() {
    return transport.call('app', 'getAppName')
  },
  getFrameworkVersion() {
    return transport.call('app', 'getFrameworkVersion')
  },
}

// The window the page is shown in; the host knows which one called.
export const appWindow = {
  setMinSize(width, height) {
    const value = width == null ? null : { type: 'Logical', width, height }
    return transport.call('window', 'setMinSize', { value }).then(() => {})
  },
  scaleFactor() {
    return transport.call('window', 'scaleFactor')
  },
  innerSize() {
    return transport.call('window', 'innerSize')
  },
  isMaximized() {
    return transport.call('window', 'isMaximized')
  },
  isFullscreen() {
    return transport.call('window', 'isFullscreen')
  },
}
