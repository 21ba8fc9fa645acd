import { describe, it, expect, vi, afterEach } from 'vitest'
import { createTransport } from '../../ui/host/transport.js'
import { fakeRelay } from './hostRelay.js'

const made = []
function setup() {
  const target = new EventTarget()
  const relay = fakeRelay(target)
  const transport = createTransport(target)
  made.push(() => { transport.close(); relay.close() })
  return { target, relay, transport }
}
afterEach(() => { while (made.length) made.pop()() })

const settled = (p) => p.then((v) => ['ok', v], (e) => ['err', e])

describe('transport', () => {
  it('sends calls as JSON texts and matches answers by id, in any order', async () => {
    const { relay, transport } = setup()
    const a = settled(transport.invoke('mdns_browse', { window: 'main' }))
    const b = settled(transport.call('fs', 'readDir', { path: 'x' }))
    const c = settled(transport.invoke('nothing'))
    expect(relay.details.every((d) => typeof d === 'string')).toBe(true)
    const [ma, mb, mc] = relay.calls
    expect(ma).toEqual({ id: ma.id, cmd: 'mdns_browse', args: { window: 'main' } })
    expect(mb).toEqual({ id: mb.id, module: 'fs', op: 'readDir', args: { path: 'x' } })
    expect(new Set([ma.id, mb.id, mc.id]).size).toBe(3)

    relay.answer(mc.id, false, 'command nothing not found')
    relay.answer(mb.id, true, [{ path: '/x/a', name: 'a', children: null }])
    relay.answer(mb.id, true, 'a second answer is ignored')
    relay.answer(9999, true, 'an unknown id is ignored')
    expect(await c).toEqual(['err', 'command nothing not found'])
    expect(await b).toEqual(['ok', [{ path: '/x/a', name: 'a', children: null }]])

    // Still pending until its own answer comes.
    let done = false
    a.then(() => { done = true })
    await new Promise((r) => setTimeout(r))
    expect(done).toBe(false)
    relay.answer(ma.id, true, null)
    expect(await a).toEqual(['ok', null])
  })

  it('takes a bytes answer as its Base64 text', async () => {
    const { relay, transport } = setup()
    const p = settled(transport.call('fs', 'readFile', { path: '/f' }))
    const q = settled(transport.call('fs', 'readFile', { path: '/empty' }))
    const [a, b] = relay.calls
    relay.send(`b${a.id}:      AAEC/w==`)
    relay.send(`b${b.id}:`)
    relay.send('bogus:AAAA')
    expect(await p).toEqual(['ok', 'AAEC/w=='])
    expect(await q).toEqual(['ok', ''])
  })

  it('takes raw file bytes as the answer of their call, for pending calls only', async () => {
    const { target, relay, transport } = setup()
    const raw = (detail) => target.dispatchEvent(new CustomEvent('veluna:bytes', { detail }))
    const p = settled(transport.call('fs', 'readFile', { path: '/f' }))
    const q = settled(transport.call('fs', 'readFile', { path: '/g' }))
    const [a, b] = relay.calls
    const bytes = new Uint8Array([1, 2, 255])
    raw({ id: a.id, bytes })
    raw({ id: a.id, bytes: new Uint8Array([9]) })  // a second answer is ignored
    raw({ id: b.id, bytes: [1, 2, 3] })             // not bytes
    raw({ id: String(b.id), bytes })                // not an id
    raw(null)
    expect(await p).toEqual(['ok', bytes])
    expect((await p)[1]).toBe(bytes)
    let done = false
    q.then(() => { done = true })
    await new Promise((r) => setTimeout(r))
    expect(done).toBe(false)
    raw({ id: b.id, bytes: new Uint8Array(0) })
    expect(await q).toEqual(['ok', new Uint8Array(0)])
  })

  it('ignores messages that are not ours', async () => {
    const { target, relay, transport } = setup()
    const p = settled(transport.invoke('x'))
    const { id } = relay.last()
    target.dispatchEvent(new CustomEvent('veluna:message', { detail: { kind: 'answer', id, ok: true, value: 'object detail' } }))
    relay.send('not json')
    relay.send('null')
    relay.send(JSON.stringify({ kind: 'event', event: 'e', listeners: 'nope' }))
    relay.answer(id, true, 'right')
    expect(await p).toEqual(['ok', 'right'])
  })

  it('rejects arguments that cannot be sent', async () => {
    const { relay, transport } = setup()
    const cyclic = {}
    cyclic.self = cyclic
    const [kind, err] = await settled(transport.invoke('x', cyclic))
    expect(kind).toBe('err')
    expect(typeof err).toBe('string')
    expect(relay.calls).toEqual([])
  })

  it('hands each event to the listeners it names, one failing handler not stopping the rest', () => {
    const { relay, transport } = setup()
    const seen = []
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    transport.addListener(1, (e) => seen.push(['one', e]))
    transport.addListener(2, () => { throw new Error('handler broke') })
    transport.addListener(3, (e) => seen.push(['three', e]))
    relay.event([1, 2, 3], 'upload://progress', { id: 'd', progress: 5, total: 10 }, 'main', 42)
    relay.event([3], 'log://log', { message: 'm', level: 3 })
    transport.removeListener(3)
    relay.event([3], 'log://log', { message: 'gone', level: 3 })
    expect(seen).toEqual([
      ['one', { event: 'upload://progress', windowLabel: 'main', payload: { id: 'd', progress: 5, total: 10 }, id: 42 }],
      ['three', { event: 'upload://progress', windowLabel: 'main', payload: { id: 'd', progress: 5, total: 10 }, id: 42 }],
      ['three', { event: 'log://log', windowLabel: null, payload: { message: 'm', level: 3 }, id: 1 }],
    ])
    expect(spy).toHaveBeenCalledTimes(1)
    spy.mockRestore()
  })
})
