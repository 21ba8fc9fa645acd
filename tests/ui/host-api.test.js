import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import * as host from '../../ui/host/index.js'
import { fakeRelay } from './hostRelay.js'

let relay
beforeEach(() => { relay = fakeRelay(document) })
afterEach(() => { relay.close(); vi.restoreAllMocks() })

const tick = () => new Promise((r) => setTimeout(r))

describe('host API', () => {
  it('maps each function onto its command or built-in operation', async () => {
    relay.reply = () => ({ ok: true, value: null })
    const cases = [
      [() => host.invoke('mdns_browse', { window: 'main' }), { cmd: 'mdns_browse', args: { window: 'main' } }],
      [() => host.path.join('resources', 'firmware'), { module: 'path', op: 'join', args: { paths: ['resources', 'firmware'] } }],
      [() => host.fs.readDir('resources/firmware', { dir: host.BaseDirectory.Resource, recursive: true }),
        { module: 'fs', op: 'readDir', args: { path: 'resources/firmware', options: { dir: 17, recursive: true } } }],
      [() => host.app.getVersion(), { module: 'app', op: 'getAppVersion', args: {} }],
      [() => host.appWindow.setMinSize(800, 600),
        { module: 'window', op: 'setMinSize', args: { value: { type: 'Logical', width: 800, height: 600 } } }],
      [() => host.emit('ping', { a: 1 }), { module: 'event', op: 'emit', args: { event: 'ping', payload: { a: 1 } } }],
    ]
    for (const [run, expected] of cases) {
      await run()
      const { id, ...rest } = relay.last()
      expect(rest).toEqual(expected)
    }
  })

  it('rejects with the host error text', async () => {
    relay.reply = (m) => ({ ok: false, value: `command ${m.cmd} not found` })
    await expect(host.invoke('mdns_browsE')).rejects.toBe('command mdns_browsE not found')
    relay.reply = () => ({ ok: false, value: "'window > setTitle' not in the allowlist (docs)" })
    await expect(host.appWindow.setMinSize(1, 1)).rejects.toMatch('not in the allowlist')
  })

  it('reads file bytes unchanged', async () => {
    const bytes = new Uint8Array(770).map((_, i) => (i * 7 + 3) & 255)
    const b64 = Buffer.from(bytes).toString('base64')
    relay.reply = () => ({ ok: true, value: b64 })
    let got = await host.fs.readFile('/opt/ve-luna/resources/firmware/A-1.0.0.bin', {})
    expect(Array.from(got)).toEqual(Array.from(bytes))
    // As the host frames them: not JSON.
    relay.reply = null
    const framed = host.fs.readFile('/opt/ve-luna/resources/firmware/A-1.0.0.bin', {})
    relay.send(`b${relay.last().id}:   ${b64}`)
    got = await framed
    relay.reply = () => ({ ok: true, value: b64 })
    expect(got).toBeInstanceOf(Uint8Array)
    expect(Array.from(got)).toEqual(Array.from(bytes))
    expect(relay.last().args).toEqual({ path: '/opt/ve-luna/resources/firmware/A-1.0.0.bin', options: {} })

    // Engines with a native decoder use it.
    Uint8Array.fromBase64 = (text) => new Uint8Array(Buffer.from(text, 'base64'))
    try {
      expect(Array.from(await host.fs.readFile('/x', {}))).toEqual(Array.from(bytes))
    } finally {
      delete Uint8Array.fromBase64
    }
    relay.reply = () => ({ ok: true, value: '' })
    expect((await host.fs.readFile('/empty', {})).length).toBe(0)
  })

  it('takes raw file bytes from the host unchanged', async () => {
    const bytes = new Uint8Array(1000).map((_, i) => (i * 13) & 255)
    const read = host.fs.readFile('/opt/ve-luna/resources/firmware/A-1.0.0.bin', {})
    document.dispatchEvent(new CustomEvent('veluna:bytes', { detail: { id: relay.last().id, bytes } }))
    expect(await read).toBe(bytes)
  })

  it('listens with or without a window and removes the listener again', async () => {
    const seen = []
    const p = host.listen('MDNS_SCAN_ADD', (e) => seen.push(e), { target: 'main' })
    const msg = relay.last()
    expect(msg).toMatchObject({ module: 'event', op: 'listen', args: { event: 'MDNS_SCAN_ADD', target: 'main' } })
    // An event right behind the answer, in the same turn, still reaches the handler.
    relay.answer(msg.id, true, 7)
    relay.event([7], 'MDNS_SCAN_ADD', { name: 'a' }, 'main', 1)
    const unlisten = await p
    expect(seen).toEqual([{ event: 'MDNS_SCAN_ADD', windowLabel: 'main', payload: { name: 'a' }, id: 1 }])

    relay.reply = () => ({ ok: true, value: null })
    await unlisten()
    expect(relay.last()).toMatchObject({ module: 'event', op: 'unlisten', args: { event: 'MDNS_SCAN_ADD', eventId: 7 } })
    relay.event([7], 'MDNS_SCAN_ADD', { name: 'b' }, 'main', 2)
    await unlisten()
    expect(relay.calls.filter((m) => m.op === 'unlisten').length).toBe(1)
    expect(seen.length).toBe(1)

    host.listen('log://log', () => {})
    expect(relay.last().args).toEqual({ event: 'log://log', target: null })
  })

  it('sends log records with their level and location, and never fails the caller', async () => {
    relay.reply = () => ({ ok: true, value: null })
    const fns = [host.trace, host.debug, host.info, host.warn, host.error]
    for (const [i, fn] of fns.entries()) {
      await fn(`message ${i}`)
      const { id, ...rest } = relay.last()
      expect(rest).toEqual({
        cmd: 'plugin:log|log',
        args: { level: i + 1, message: `message ${i}`, location: 'webview::unknown', file: null, line: null, keyValues: null },
      })
    }
    relay.reply = () => ({ ok: false, value: 'invalid args `message` for command `log`: expected a text' })
    await expect(host.info({ not: 'text' })).resolves.toBeUndefined()
  })

  it('takes the location from the first line of the stack', () => {
    const cases = [
      ['Error\n    at log (http://localhost:1/assets/index.js:1:2)', 'webview::unknown'],
      ['Error:\n    at log (http://localhost:1/assets/index.js:1:2)', 'webview::unknown'],
      ['log@http://localhost:1/assets/index.js:1:2\ninfo@http://localhost:1/assets/index.js:3:4', 'webview::unknown'],
      ['@http://localhost:1/assets/index.js:1:2', 'webview::unknown'],
      ['', 'webview::unknown'],
      [undefined, 'webview::unknown'],
      ['firmware::update', 'firmware::update'],
    ]
    for (const [stack, location] of cases) expect(host.locationFromStack(stack)).toBe(location)
  })

  it('mirrors host log records into the console without colour escapes', async () => {
    const calls = []
    for (const m of ['log', 'debug', 'info', 'warn', 'error']) vi.spyOn(console, m).mockImplementation((t) => calls.push([m, t]))
    const p = host.attachConsole()
    const msg = relay.last()
    expect(msg.args).toEqual({ event: 'log://log', target: null })
    relay.answer(msg.id, true, 3)
    const unlisten = await p
    const line = (lvl) => `[2026-03-03][14:05:09][app][${lvl}] \u001b[1;31mred\u001b[0m done\u001b[K`
    for (let level = 1; level <= 5; level++) relay.event([3], 'log://log', { message: line(level), level })
    expect(calls).toEqual([
      ['log', '[2026-03-03][14:05:09][app][1] red done'],
      ['debug', '[2026-03-03][14:05:09][app][2] red done'],
      ['info', '[2026-03-03][14:05:09][app][3] red done'],
      ['warn', '[2026-03-03][14:05:09][app][4] red done'],
      ['error', '[2026-03-03][14:05:09][app][5] red done'],
    ])
    expect(typeof unlisten).toBe('function')
    await tick()
  })
})
