// What "Update All" and one device's update do when the network changes under them: each
// batch takes the records as they are listed when it starts, and the page's backstop
// waits the right time for a device's answer.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake } from './fakeHost.js'
import { storeWith, report, many, settle, freshHost } from './firmwareStore.js'
import { uploadLimits } from '../../ui/firmware/update.js'

beforeEach(freshHost)

const url = (ip) => `http://${ip}:80/api/firmware`

describe('a later batch takes each device as it is listed when the batch starts', () => {
  // Batches of 2 over amp-1 … amp-4; `during` runs while the first batch's transfers are held.
  // [what, during, transfers by address, skip logged (or none), amp-3's record: firmware and
  //  outcome]
  const cases = [
    ['back as a new record at another address', async (store) => {
      store.removeId('amp-3._tesconnect._tcp.local.')
      await store.addMdnsEntry(report('amp-3', '1.3.0', { ip: '10.0.1.33' }))
    }, { '10.0.1.3': 0, '10.0.1.33': 1 }, null, { firmwareVersion: '1.4.0', success: true }],
    ['moved to another address within its record', async (store) => {
      await store.addMdnsEntry(report('amp-3', '1.3.0', { ip: '10.0.1.33' }))
    }, { '10.0.1.3': 0, '10.0.1.33': 1 }, null, { firmwareVersion: '1.4.0', success: true }],
    ['another device announced at its address', async (store) => {
      await store.addMdnsEntry(report('stranger', '1.3.0', { ip: '10.0.1.3' }))
    }, { '10.0.1.3': 0 }, 'updateAll: skipping amp-3: in ip conflict', { firmwareVersion: '1.3.0', success: undefined }],
  ]

  it.each(cases)('%s', async (_what, during, transfers, skip, amp3) => {
    const store = await storeWith(many(4))
    store.updateBatchSize = 2
    fake.upload(() => undefined)
    let ended = false
    const all = store.updateAll().then(() => { ended = true })
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(2))
    await during(store)
    for (let i = 0; i < 50 && !ended; i += 1) {
      for (const up of fake.uploads) up.finish('')
      await settle()
    }
    await all

    const count = (ip) => fake.uploads.filter((u) => u.url === url(ip)).length
    const expected = { '10.0.1.1': 1, '10.0.1.2': 1, '10.0.1.4': 1, ...transfers }
    expect(Object.fromEntries(Object.keys(expected).map((ip) => [ip, count(ip)]))).toEqual(expected)
    if (skip) expect(fake.logged('info')).toContain(skip)
    // The listed record carries the outcome, as its row shows it.
    const listed = store.devices.filter((d) => d.id === 'amp-3')
    expect(listed).toHaveLength(1)
    expect({ firmwareVersion: listed[0].firmwareVersion, success: listed[0].update?.success }).toEqual(amp3)
    expect(fake.logged('error')).toEqual([])
  })
})

describe('an empty firmware file', () => {
  const saved = { ...uploadLimits }
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => {
    vi.useRealTimers()
    Object.assign(uploadLimits, saved)
  })

  // All of it is sent at once: the page waits for the answer, as after the last byte of
  // any file, and no progress is ever reported to cut that short.
  it('waits the response limit for the device, not the stall limit', async () => {
    const store = await storeWith([{}], 0)
    const cancels = []
    fake.handle('plugin:upload|cancel', (args) => { cancels.push(args.id); return true })
    fake.upload(() => undefined)
    const running = store.updateFirmware(store.devices[0])
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.uploads).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(uploadLimits.responseMs - 1)
    expect(cancels).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(cancels).toEqual([fake.uploads[0].id])
    expect(fake.logged('warn')).toEqual([
      'updateFirmware: amp-1: no response from the device 630 s after the last byte; asking the host to cancel the transfer',
    ])
    fake.uploads[0].fail('the transfer was cancelled')
    await running
    expect(store.devices[0].update).toMatchObject({ complete: true, success: false })
  })
})
