import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake, RESOURCE_DIR } from './fakeHost.js'
import { useAppStore } from '../../ui/stores/app.js'
import { uploadLimits } from '../../ui/firmware/update.js'

const FILE = `${RESOURCE_DIR}/resources/firmware/KestrelConnect-1.4.0.bin`
const FAILED = 'An error occured during device update'

async function storeWith(devices, fileSize = 1000) {
  fake.files({ resources: { firmware: { 'KestrelConnect-1.4.0.bin': new Uint8Array(fileSize) } } })
  const store = useAppStore()
  store.initialize()
  await vi.waitFor(() => expect(fake.logged('info')).toContain('Starting MDNS browse'))
  for (const [i, d] of devices.entries()) {
    const { label = `amp-${i + 1}`, ip = `10.0.1.${i + 1}`, ...props } = d
    await store.addMdnsEntry({
      name: `${label}._tesconnect._tcp.local.`, host: `${label}.local.`, port: 80, addresses: [ip],
      properties: { vendor_id: '37', software_id: '1', firmware_version: '1.3.0', ...props },
    })
  }
  fake.logs = []
  return store
}

const many = (n) => Array.from({ length: n }, () => ({}))
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(() => {
  // The progress subscription lives as long as the page, here the whole file.
  const kept = fake.listeners.filter((l) => l.event === 'upload://progress')
  fake.reset()
  fake.listeners.push(...kept)
  setActivePinia(createPinia())
})

describe('updateFirmware', () => {
  it('sends the offered file and takes the offered version on success', async () => {
    const store = await storeWith([{}])
    const device = store.devices[0]
    await store.updateFirmware(device)

    const [up] = fake.uploads
    expect(up.url).toBe('http://10.0.1.1:80/api/firmware')
    expect(up.filePath).toBe(FILE)
    expect(up.headers).toEqual({ 'Content-Type': 'application/octet-stream' })
    expect(Number.isInteger(up.id) && up.id >= 0 && up.id <= 0xffffffff).toBe(true)
    expect(device.update).toEqual({ updating: false, complete: true, result: '', progress: 100, success: true })
    expect(device).toMatchObject({ firmwareVersion: '1.4.0', hasNewFirmware: false, updateFirmwareVersion: '' })
    expect(fake.logged('info')).toEqual([
      'updateFirmware: amp-1',
      `update firmware: amp-1 10.0.1.1:80 ${FILE}`,
      'updateFirmware: id=amp-1',
    ])
  })

  it('a device that comes back with its old version after an update is offered the file again', async () => {
    const store = await storeWith([{}])
    const device = store.devices[0]
    await store.updateFirmware(device)
    const report = {
      name: 'amp-1._tesconnect._tcp.local.', host: 'amp-1.local.', port: 80, addresses: ['10.0.1.1'],
      properties: { vendor_id: '37', software_id: '1', firmware_version: '1.3.0' },
    }
    await store.addMdnsEntry(report)
    expect(device).toMatchObject({ firmwareVersion: '1.3.0', hasNewFirmware: true, updateFirmwareVersion: '1.4.0', update: null })
    await store.updateFirmware(device)
    expect(device.firmwareVersion).toBe('1.4.0')
    await store.addMdnsEntry({ ...report, properties: { ...report.properties, firmware_version: '1.4.0' } })
    expect(device).toMatchObject({ firmwareVersion: '1.4.0', hasNewFirmware: false, updateFirmwareVersion: '' })
  })

  it('rounds progress to the nearest percent, halves up, and stays updating until the answer', async () => {
    const store = await storeWith([{}], 1_000_000)
    const device = store.devices[0]
    fake.upload(() => undefined)
    const running = store.updateFirmware(device)
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    const up = fake.uploads[0]
    expect(device.update).toEqual({ updating: true, complete: false, result: '' })

    const seen = []
    for (const n of [4999, 1, 10_000, 985_000]) {
      up.progress(n)
      seen.push(device.update.progress)
    }
    expect(seen).toEqual([0, 1, 2, 100])
    expect(device.update.updating).toBe(true)
    up.finish('')
    await running
    expect(device.update).toMatchObject({ updating: false, complete: true, progress: 100, success: true })
  })

  it.each([
    ['a 500 answer', 'request failed with status code 500: busy'],
    ['a refused connection', 'Couldn\'t connect to server'],
  ])('records a failure on %s and logs the detail', async (_what, text) => {
    const store = await storeWith([{}])
    fake.upload(() => { throw text })
    await store.updateFirmware(store.devices[0])
    expect(store.devices[0].update).toEqual({ updating: false, complete: true, result: FAILED, success: false })
    expect(store.devices[0]).toMatchObject({ firmwareVersion: '1.3.0', hasNewFirmware: true, updateFirmwareVersion: '1.4.0' })
    expect(fake.logged('error')).toEqual([`upload error: ${text}`])
  })

  it('fails at once when the file is gone since start-up', async () => {
    const store = await storeWith([{}])
    fake.files({})
    await store.updateFirmware(store.devices[0])
    expect(store.devices[0].update.success).toBe(false)
    expect(fake.logged('error')).toEqual(['upload error: No such file or directory (os error 2)'])
  })

  it('with nothing to send it fails, and the record ends complete, not updating', async () => {
    const store = await storeWith([{ firmware_version: '1.4.0' }])
    const device = store.devices[0]
    await expect(store.updateFirmware(device)).rejects.toThrow('No new firmware found')
    expect(device.update).toEqual({ updating: false, complete: true, result: FAILED, success: false })
    expect(fake.logged('error')).toEqual(['No new firmware found'])
    expect(fake.uploads).toHaveLength(0)

    store.firmwareHelper = null
    await expect(store.updateFirmware(device)).rejects.toThrow('No new firmware found')
  })

  it('writes an IPv6 address in brackets', async () => {
    const store = await storeWith([{ ip: 'fe80::1%3' }])
    await store.updateFirmware(store.devices[0])
    expect(fake.uploads[0].url).toBe('http://[fe80::1%253]:80/api/firmware')
  })

  it('never starts a second transfer to a device that is being updated', async () => {
    const store = await storeWith([{}])
    const device = store.devices[0]
    fake.upload(() => undefined)
    const first = store.updateFirmware(device)
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    await store.updateFirmware(device)
    await store.updateAll()
    expect(fake.uploads).toHaveLength(1)
    expect(fake.logged('warn')).toEqual(['updateFirmware: amp-1 is already being updated'])
    fake.uploads[0].finish('')
    await first
    expect(device.update.success).toBe(true)
  })
  it('a device whose address changed by a merge during its update gets no second transfer', async () => {
    const store = await storeWith([{ label: 'amp-1' }])
    const device = store.devices[0]
    fake.upload(() => undefined)
    const first = store.updateFirmware(device)
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    await store.addMdnsEntry({
      name: 'amp-1._tesconnect._tcp.local.', host: 'amp-1.local.', port: 80, addresses: ['10.0.1.99'],
      properties: { vendor_id: '37', software_id: '1', firmware_version: '1.3.0' },
    })
    expect(device.ip).toBe('10.0.1.99')
    await store.updateFirmware(device)
    expect(fake.uploads).toHaveLength(1)
    fake.uploads[0].finish('')
    await first
  })
})

describe('time limits of a transfer', () => {
  const saved = { ...uploadLimits }
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => {
    vi.useRealTimers()
    Object.assign(uploadLimits, saved)
  })

  it('a transfer without progress fails after the stall limit, and the device gets no second transfer meanwhile', async () => {
    const store = await storeWith([{}])
    const device = store.devices[0]
    fake.upload(() => undefined)
    const running = store.updateFirmware(device)
    await vi.advanceTimersByTimeAsync(0)
    fake.uploads[0].progress(10)
    await vi.advanceTimersByTimeAsync(uploadLimits.stallMs - 1)
    expect(device.update.updating).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await running
    expect(device.update).toMatchObject({ updating: false, complete: true, success: false, result: FAILED })
    expect(fake.logged('error')).toEqual(['upload error: upload stalled: no progress for 75 s'])

    // The host has not given up yet: the device must not get a second transfer.
    await store.updateFirmware(device)
    expect(fake.uploads).toHaveLength(1)
    fake.uploads[0].fail('Timeout was reached')
    await vi.advanceTimersByTimeAsync(0)
    fake.upload(() => '')
    await store.updateFirmware(device)
    expect(fake.uploads).toHaveLength(2)
  })

  it('a device that takes the whole file and never answers fails after the response limit', async () => {
    const store = await storeWith([{}], 100)
    const device = store.devices[0]
    fake.upload(() => undefined)
    const running = store.updateFirmware(device)
    await vi.advanceTimersByTimeAsync(0)
    fake.uploads[0].progress(100)
    await vi.advanceTimersByTimeAsync(uploadLimits.stallMs * 2)
    expect(device.update.updating).toBe(true)
    await vi.advanceTimersByTimeAsync(uploadLimits.responseMs - uploadLimits.stallMs * 2)
    await running
    expect(fake.logged('error')).toEqual(['upload error: no response from the device 630 s after the last byte'])
    fake.uploads[0].fail('Timeout was reached') // the host gives up too
    await vi.advanceTimersByTimeAsync(0)
  })
})

describe('updateAll', () => {
  it('runs 20 at a time: the 21st starts only after all of the first 20 have ended, failures included', async () => {
    const store = await storeWith(many(21))
    fake.upload(() => undefined)
    let done = false
    const all = store.updateAll().then(() => { done = true })
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(20))
    expect(fake.uploads.map((u) => u.url)).toEqual(store.devices.slice(0, 20).map((d) => `http://${d.ip}:80/api/firmware`))

    for (const [i, up] of fake.uploads.entries()) {
      if (i === 19) continue
      if (i % 3 === 0) up.fail('request failed with status code 500: busy')
      else up.finish('')
      await settle()
      expect(fake.uploads).toHaveLength(20)
    }
    fake.uploads[19].fail('Connection reset by peer')
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(21))
    expect(fake.uploads[20].url).toBe('http://10.0.1.21:80/api/firmware')
    expect(done).toBe(false)
    fake.uploads[20].finish('')
    await all
    expect(store.devices.filter((d) => d.update.success).length).toBe(21 - 8)
    expect(store.devices.every((d) => d.update.complete && !d.update.updating)).toBe(true)
  })

  it('leaves out devices in conflict, being updated, of another vendor or without new firmware', async () => {
    const store = await storeWith([
      { label: 'ok-1' },
      { label: 'twin-a', ip: '10.0.9.9' },
      { label: 'twin-b', ip: '10.0.9.9' },
      { label: 'busy' },
      { label: 'other', vendor_id: '12' },
      { label: 'current', firmware_version: '1.4.0' },
      { label: 'ok-2' },
    ])
    store.devices.find((d) => d.id === 'busy').update = { updating: true, complete: false, result: '' }
    await store.updateAll()
    expect(fake.uploads.map((u) => u.url)).toEqual(['http://10.0.1.1:80/api/firmware', 'http://10.0.1.7:80/api/firmware'])
  })

  it('fixes its candidates at the start', async () => {
    const store = await storeWith([{ label: 'a' }, { label: 'late', firmware_version: '1.4.0' }])
    fake.upload(() => undefined)
    const all = store.updateAll()
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    store.devices[1].hasNewFirmware = true
    fake.uploads[0].finish('')
    await all
    expect(fake.uploads).toHaveLength(1)
  })

  it('stops after a run in which a device had nothing to send; that run\'s transfers go on', async () => {
    const store = await storeWith([{}, { software_id: '99' }, {}, {}])
    store.updateBatchSize = 2
    store.devices[1].hasNewFirmware = true // offered earlier, nothing in the catalogue now
    fake.upload(() => undefined)
    const all = store.updateAll()
    await expect(all).rejects.toThrow('No new firmware found')
    expect(fake.uploads).toHaveLength(1)
    fake.uploads[0].finish('')
    await vi.waitFor(() => expect(store.devices[0].update.success).toBe(true))
    await settle()
    expect(fake.uploads).toHaveLength(1)
  })
})
