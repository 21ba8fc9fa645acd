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

function log(level, message) {
  return invoke('plugin:log|log', { level, message, location: 'webview::unknown', file: null, line: null, keyValues: null })
    .catch(() => {})
}

export const trace = (m) => log(1, m)
export const debug = (m) => log(2, m)
export const info = (m) => log(3, m)
export const warn = (m) => log(4, m)
export const error = (m) => log(5, m)
