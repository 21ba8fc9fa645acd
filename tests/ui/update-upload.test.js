import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake, RESOURCE_DIR } from './fakeHost.js'
import { uploadFile } from '../../ui/firmware/upload.js'

beforeEach(() => {
  // The progress subscription lives as long as the page, here the whole file.
  const kept = fake.listeners.filter((l) => l.event === 'upload://progress')
  fake.reset()
  fake.listeners.push(...kept)
})

// First in the file: the subscription is made once for the life of the module.
describe('uploadFile when the subscription fails', () => {
  it('fails that transfer without sending it, and the next one subscribes again', async () => {
    fake.files({ a: new Uint8Array(4) })
    fake.fail('listen:upload://progress', 'listen refused')
    await expect(uploadFile('http://10.0.0.1:80/x', `${RESOURCE_DIR}/a`, () => {})).rejects.toBe('listen refused')
    expect(fake.uploads).toHaveLength(0)
    fake.reset()
    fake.files({ a: new Uint8Array(4) })
    let subscribedBeforeSending = false
    fake.upload((up) => {
      subscribedBeforeSending = fake.listeners.some((l) => l.event === 'upload://progress' && l.target === 'main')
      up.progress(4)
      return ''
    })
    const seen = []
    await uploadFile('http://10.0.0.1:80/x', `${RESOURCE_DIR}/a`, (p, t) => seen.push(t))
    expect(subscribedBeforeSending).toBe(true)
    expect(seen).toEqual([4])
  })
})

describe('uploadFile', () => {
  it('subscribes once, before the first command, and routes interleaved reports by id', async () => {
    fake.files({ a: new Uint8Array(10), b: new Uint8Array(10) })
    const subscribedFirst = []
    fake.upload(() => {
      subscribedFirst.push(fake.listeners.some((l) => l.event === 'upload://progress'))
      return undefined
    })
    const seenA = []
    const seenB = []
    const a = uploadFile('http://10.0.0.1:80/x', `${RESOURCE_DIR}/a`, (p, t) => seenA.push([p, t]), { H: 'v' })
    const b = uploadFile('http://10.0.0.2:80/x', `${RESOURCE_DIR}/b`, (p, t) => seenB.push([p, t]))
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(2))
    const progressListeners = fake.listeners.filter((l) => l.event === 'upload://progress')
    expect(progressListeners).toHaveLength(1)
    expect(progressListeners[0].target).toBe('main')
    const firstUpload = fake.invokes.findIndex((c) => c.cmd === 'plugin:upload|upload')
    expect(firstUpload).toBeGreaterThanOrEqual(0)
    expect(fake.invokes[firstUpload].args).toEqual({ id: fake.uploads[0].id, url: 'http://10.0.0.1:80/x', filePath: `${RESOURCE_DIR}/a`, headers: { H: 'v' } })
    expect(fake.uploads[0].id).not.toBe(fake.uploads[1].id)
    expect(subscribedFirst).toEqual([true, true])

    const [ua, ub] = fake.uploads
    ua.progress(4)
    ub.progress(1)
    const stranger = [1, 2, 3].map((k) => (ua.id + k) >>> 0).find((id) => id !== ub.id)
    fake.emit('upload://progress', { id: stranger, progress: 1, total: 1 })
    ua.progress(6)
    ua.finish('ok a')
    ub.fail('request failed with status code 404: ')
    await expect(a).resolves.toBe('ok a')
    await expect(b).rejects.toBe('request failed with status code 404: ')
    expect(seenA).toEqual([[4, 4], [6, 10]])
    expect(seenB).toEqual([[1, 1]])

    fake.upload(() => 'done')
    await expect(uploadFile('http://10.0.0.3:80/x', `${RESOURCE_DIR}/a`)).resolves.toBe('done')
    expect(fake.listeners.filter((l) => l.event === 'upload://progress')).toHaveLength(1)
  })
})
