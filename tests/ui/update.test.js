import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake, RESOURCE_DIR } from './fakeHost.js'
import { storeWith, report, many, settle, freshHost } from './firmwareStore.js'
import { uploadLimits } from '../../ui/firmware/update.js'
import { verifyLimits, VERIFY_TIME_LIMIT_MS } from '../../ui/firmware/verify.js'
import { isEligibleForUpdateAll, showsUpdateButton } from '../../ui/components/deviceRules.js'

const FILE = `${RESOURCE_DIR}/resources/firmware/KestrelConnect-1.4.0.bin`
const FAILED = 'An error occured during device update'

beforeEach(freshHost)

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
    expect(device.update).toEqual({ updating: false, complete: true, result: '', progress: 100, success: true, endedAt: expect.any(Number) })
    expect(device).toMatchObject({ firmwareVersion: '1.4.0', hasNewFirmware: false, updateFirmwareVersion: '' })
    expect(fake.logged('info')).toEqual([
      'updateFirmware: amp-1',
      `update firmware: amp-1 10.0.1.1:80 ${FILE}`,
      'updateFirmware: id=amp-1',
      'verify amp-1: waiting for the device to report 1.4.0',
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
    expect(store.devices[0].update).toEqual({ updating: false, complete: true, result: FAILED, success: false, endedAt: expect.any(Number) })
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
    expect(device.update).toEqual({ updating: false, complete: true, result: FAILED, success: false, endedAt: expect.any(Number) })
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

describe('the backstop cancels the host transfer and waits for its answer', () => {
  const saved = { ...uploadLimits }
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => {
    vi.useRealTimers()
    Object.assign(uploadLimits, saved)
  })

  // [what, file size, bytes reported before the silence, limit that passes, host's answer
  //  after the cancel (null: success), what the host says of the cancel, logged reason]
  const cases = [
    ['no progress', 1000, 10, 'stallMs', 'the transfer was cancelled', true, 'upload stalled: no progress for 75 s'],
    ['no answer after the last byte', 100, 100, 'responseMs', 'the transfer was cancelled', true,
      'no response from the device 630 s after the last byte'],
    ['the host finished just before the cancel', 1000, 10, 'stallMs', null, false, 'upload stalled: no progress for 75 s'],
  ]

  it.each(cases)('%s', async (_what, size, sent, limit, hostError, found, reason) => {
    const store = await storeWith([{}], size)
    const device = store.devices[0]
    const cancels = []
    fake.handle('plugin:upload|cancel', (args) => { cancels.push(args.id); return found })
    fake.upload(() => undefined)
    const running = store.updateFirmware(device)
    await vi.advanceTimersByTimeAsync(0)
    const up = fake.uploads[0]
    up.progress(sent)
    await vi.advanceTimersByTimeAsync(uploadLimits[limit] - 1)
    expect(cancels).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(cancels).toEqual([up.id])
    expect(fake.logged('warn')).toContain(`updateFirmware: amp-1: ${reason}; asking the host to cancel the transfer`)
    // Until the host answers, bytes may still be going: the record stays updating, and the
    // device gets no second transfer.
    await vi.advanceTimersByTimeAsync(uploadLimits.responseMs * 2)
    expect(device.update).toMatchObject({ updating: true, complete: false })
    await store.updateFirmware(device)
    await store.updateAll()
    expect(fake.uploads).toHaveLength(1)

    if (hostError) up.fail(hostError)
    else up.finish('')
    await running
    expect(device.update).toMatchObject({ updating: false, complete: true, success: hostError === null })
    expect(fake.logged('error')).toEqual(hostError ? [`upload error: ${hostError}`] : [])
    expect(cancels).toHaveLength(1)
  })
})

describe('progress after the outcome is ignored', () => {
  // [what, how the transfer ends, the record's progress then]
  const cases = [
    ['after a success', (up) => up.finish(''), 50],
    ['after a failure', (up) => up.fail('Connection reset by peer'), 50],
    ['after an empty answer to a full file', (up) => { up.progress(500); up.finish('') }, 100],
  ]
  it.each(cases)('%s', async (_what, end, progress) => {
    const store = await storeWith([{}])
    const device = store.devices[0]
    fake.upload(() => undefined)
    const running = store.updateFirmware(device)
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    const up = fake.uploads[0]
    up.progress(500)
    end(up)
    await running
    const outcome = { ...device.update }
    expect(outcome.progress).toBe(progress)
    // A report of the same transfer that was still on its way.
    fake.emit('upload://progress', { id: up.id, progress: 500, total: 1000 })
    fake.emit('upload://progress', { id: up.id, progress: 0, total: 10 })
    expect(device.update).toEqual(outcome)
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

  it('a failed lookup of one device neither stops its batch nor later ones', async () => {
    const store = await storeWith([{}, { software_id: '99' }, {}, {}])
    store.updateBatchSize = 2
    store.devices[1].hasNewFirmware = true // offered earlier, nothing in the catalogue now
    await store.updateAll()
    expect(fake.uploads.map((u) => u.url)).toEqual(['http://10.0.1.1:80/api/firmware', 'http://10.0.1.3:80/api/firmware', 'http://10.0.1.4:80/api/firmware'])
    expect(store.devices[1].update).toBeNull()
    expect(fake.logged('info')).toContain('updateAll: skipping amp-2: no new firmware needed')
  })
})

describe('a device handled meanwhile is skipped when its turn comes; later batches run', () => {
  // Batches of 2 over amp-1 … amp-6, plus amp-7 that is up to date at the start.
  // [what, done while the first batch runs, transfers per device, skip logged (or none),
  //  a record whose update sub-record must be kept as it was]
  const cases = [
    ['its own button, finished', async (store, ctl) => {
      const own = store.updateFirmware(store.devices[2])
      ;(await ctl.started()).finish('')
      await own
    }, { 'amp-3': 1 }, 'updateAll: skipping amp-3: updated meanwhile', 'amp-3'],
    ['its own button, still running at its turn', async (store, ctl) => {
      const own = store.updateFirmware(store.devices[2])
      ctl.hold(await ctl.started(), own)
    }, { 'amp-3': 1 }, 'updateAll: skipping amp-3: updated meanwhile', null],
    ['updated to the offered version by another way', async (store) => {
      await store.addMdnsEntry(report('amp-3', '1.4.0', { ip: '10.0.1.3' }))
    }, { 'amp-3': 0 }, 'updateAll: skipping amp-3: no new firmware needed', 'amp-3'],
    ['gone and back as a new record', async (store) => {
      store.removeId('amp-3._tesconnect._tcp.local.')
      await store.addMdnsEntry(report('amp-3', '1.3.0', { ip: '10.0.1.3' }))
    }, { 'amp-3': 1 }, null, null],
    ['gone for good', async (store) => {
      store.removeId('amp-3._tesconnect._tcp.local.')
    }, { 'amp-3': 0 }, 'updateAll: skipping amp-3: no longer listed', null],
    ['a second "Update All", with one more device eligible', async (store) => {
      await store.addMdnsEntry(report('amp-7', '1.3.0', { ip: '10.0.1.7' }))
      store.updateAll()
    }, { 'amp-7': 1 }, 'updateAll: already running; 1 more devices join it', null],
  ]

  it.each(cases)('%s', async (_what, during, transfers, skip, kept) => {
    const store = await storeWith([...many(6), { firmware_version: '1.4.0' }])
    store.updateBatchSize = 2
    fake.upload(() => undefined)
    const held = []
    const answered = new Set()
    const answerAll = () => {
      for (const up of fake.uploads) {
        if (answered.has(up) || held.some((h) => h.up === up)) continue
        answered.add(up)
        up.finish('')
      }
    }
    let ended = false
    const all = store.updateAll().then(() => { ended = true })
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(2))
    const ctl = {
      // The next transfer to start, once it has.
      started: async () => {
        const n = fake.uploads.length
        await vi.waitFor(() => expect(fake.uploads.length).toBeGreaterThan(n))
        answered.add(fake.uploads[n])
        return fake.uploads[n]
      },
      hold: (up, p) => held.push({ up, p }),
    }
    await during(store, ctl)
    const keptUpdate = kept ? { ...store.devices.find((d) => d.id === kept).update } : null
    for (let i = 0; i < 50 && !ended; i += 1) {
      answerAll()
      await settle()
    }
    await all
    for (const h of held) h.up.finish('')
    await Promise.all(held.map((h) => h.p))

    const count = {}
    for (const up of fake.uploads) count[up.url] = (count[up.url] ?? 0) + 1
    const expected = { 'amp-1': 1, 'amp-2': 1, 'amp-3': 1, 'amp-4': 1, 'amp-5': 1, 'amp-6': 1, 'amp-7': 0, ...transfers }
    const got = Object.fromEntries(Object.keys(expected).map((id) => [id, count[`http://10.0.1.${id.slice(4)}:80/api/firmware`] ?? 0]))
    expect(got).toEqual(expected)
    if (skip) expect(fake.logged('info')).toContain(skip)
    expect(fake.logged('error')).toEqual([])
    if (kept) {
      const record = store.devices.find((d) => d.id === kept)
      expect(record.update).toEqual(keptUpdate.updating === undefined ? null : keptUpdate)
    }
  })
})

describe('the device\'s word after an update', () => {
  afterEach(() => {
    vi.useRealTimers()
    verifyLimits.noAnswerMs = VERIFY_TIME_LIMIT_MS
  })

  const g1 = { device_class: 'amp_g1', firmware_version: '1.3.0' }
  const answer = (version) => () => Promise.resolve(`xDEVICE.SERIAL "S1"\nxDEVICE.FIRMWARE "${version}"`)
  const refused = () => Promise.reject(new Error('cannot connect'))
  // [what, the device's records, what it does after the update (null: nothing), its status
  //  answer (first-generation), state, reported, log level and message]
  const cases = [
    ['back with the offered version', {}, (s) => s.addMdnsEntry(report('amp-1', '1.4.0')), null,
      'confirmed', '1.4.0', ['info', 'verify amp-1: confirmed, the device reports 1.4.0']],
    ['back with its old version', {}, (s) => s.addMdnsEntry(report('amp-1', '1.3.0')), null,
      'mismatch', '1.3.0', ['warn', 'verify amp-1: the device reports 1.3.0 after the update; 1.4.0 was sent']],
    ['never back', {}, null, null,
      'no answer', '', ['warn', 'verify amp-1: no answer within 300 s after the update']],
    ['a first-generation controller answers its status query', g1,
      (s) => s.addMdnsEntry(report('amp-1', '', { txt: { device_class: 'amp_g1' } })), answer('1.4.0'),
      'confirmed', '1.4.0', ['info', 'verify amp-1: confirmed, the device reports 1.4.0']],
    ['a first-generation controller that does not answer has not reported', g1,
      (s) => s.addMdnsEntry(report('amp-1', '', { txt: { device_class: 'amp_g1' } })), refused,
      'no answer', '', ['warn', 'verify amp-1: no answer within 300 s after the update']],
  ]

  it.each(cases)('%s', async (_what, props, after, status, state, reported, [level, message]) => {
    const store = await storeWith([props])
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const device = store.devices[0]
    await store.updateFirmware(device)
    expect(store.verifications.get('amp-1.local.')).toMatchObject({ state: 'waiting', expected: '1.4.0' })
    expect(fake.logged('info')).toContain('verify amp-1: waiting for the device to report 1.4.0')
    // It restarts: goodbye, and the record goes; the check stays.
    store.removeId('amp-1._tesconnect._tcp.local.')
    expect(store.devices).toHaveLength(0)
    if (status) store.websocketQuery = vi.fn(status)
    if (after) await after(store)
    await vi.advanceTimersByTimeAsync(VERIFY_TIME_LIMIT_MS)
    expect(store.verifications.get('amp-1.local.')).toMatchObject({ state, reported, expected: '1.4.0' })
    expect(fake.logged(level)).toContain(message)
  })

  // A device asked by address is reported every round, also before it restarts.
  // [what, seen by address, seconds after the answer to the upload, version reported, state]
  const rounds = [
    ['by address, before it could restart: old version', true, 5, '1.3.0', 'waiting'],
    ['by address, before it could restart: new version', true, 89, '1.4.0', 'waiting'],
    ['by address, once it could have restarted: old version', true, 90, '1.3.0', 'mismatch'],
    ['by address, once it could have restarted: new version', true, 120, '1.4.0', 'confirmed'],
    ['by multicast alone, at once', false, 5, '1.3.0', 'mismatch'],
  ]
  it.each(rounds)('%s', async (_what, byAddress, seconds, version, state) => {
    const store = await storeWith([{}])
    store.noteSeenOn({ name: 'amp-1._tesconnect._tcp.local.', interfaces: [{ name: 'eth0', address: '10.0.1.9' }], byAddress })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    await store.updateFirmware(store.devices[0])
    vi.advanceTimersByTime(seconds * 1000)
    await store.addMdnsEntry(report('amp-1', version))
    expect(store.verifications.get('amp-1.local.').state).toBe(state)
    // A report too soon to count leaves the device as the update left it, not offered the
    // file again; one that counts is taken as it is.
    const device = store.devices[0]
    const offered = state === 'mismatch'
    expect(device).toMatchObject({ firmwareVersion: state === 'waiting' ? '1.4.0' : version, hasNewFirmware: offered })
    expect([showsUpdateButton(device), isEligibleForUpdateAll(device), store.updateAllEligible]).toEqual([offered, offered, offered])
    // A later round decides.
    vi.advanceTimersByTime(90 * 1000)
    await store.addMdnsEntry(report('amp-1', '1.4.0'))
    expect(store.verifications.get('amp-1.local.').state).toBe('confirmed')
  })

  it('a later report changes the state again, and a new update starts a new check', async () => {
    const store = await storeWith([{}])
    await store.updateFirmware(store.devices[0])
    await store.addMdnsEntry(report('amp-1', '1.3.0'))
    expect(store.verifications.get('amp-1.local.').state).toBe('mismatch')
    await store.addMdnsEntry(report('amp-1', '1.4.0'))
    expect(store.verifications.get('amp-1.local.').state).toBe('confirmed')
    await store.addMdnsEntry(report('amp-1', '1.3.0'))
    await store.updateFirmware(store.devices[0])
    expect(store.verifications.get('amp-1.local.')).toMatchObject({ state: 'waiting', reported: '' })
    expect(store.verifications.size).toBe(1)
  })
})

describe('a device whose firmware version is unknown', () => {
  // [what, TXT of the first-generation controller, status answers in turn, unknown after
  //  each report, transfers from "Update All" after the last report]
  const fw = (v) => () => Promise.resolve(`xDEVICE.SERIAL "S1"\nxDEVICE.FIRMWARE "${v}"`)
  const fails = () => Promise.reject(new Error('no reply within 10 s'))
  const cases = [
    ['status query fails, no version announced', {}, [fails], [true], 0],
    ['status query fails, version announced', { firmware_version: '1.3.0' }, [fails], [false], 1],
    ['status query answers the version', {}, [fw('1.3.0')], [false], 1],
    ['status query answers without a version', {}, [() => Promise.resolve('xDEVICE.SERIAL "S1"')], [true], 0],
    ['unknown, then a report whose query succeeds', {}, [fails, fw('1.3.0')], [true, false], 1],
    ['known, then a report whose query fails', {}, [fw('1.3.0'), fails], [false, true], 0],
  ]
  it.each(cases)('%s', async (_what, txt, answers, unknown, transfers) => {
    const store = await storeWith([])
    const seen = []
    for (const a of answers) {
      store.websocketQuery = vi.fn(a)
      await store.addMdnsEntry(report('ctl', '', { txt: { device_class: 'amp_g1', serial: 'S1', ...txt, firmware_version: txt.firmware_version ?? '' } }))
      seen.push(store.devices[0].statusUnknown)
    }
    expect(seen).toEqual(unknown)
    const record = store.devices[0]
    expect(isEligibleForUpdateAll(record)).toBe(transfers === 1)
    expect(showsUpdateButton(record)).toBe(transfers === 1)
    await store.updateAll()
    // Nor does its own update start a transfer on a guess.
    if (transfers === 0) await store.updateFirmware(record)
    expect(fake.uploads).toHaveLength(transfers)
  })

  it('a device announcing a version that is not canonical is offered the shipped file', async () => {
    const store = await storeWith([{ firmware_version: 'v1.3' }])
    expect(store.devices[0]).toMatchObject({ statusUnknown: false, hasNewFirmware: true, updateFirmwareVersion: '1.4.0' })
    await store.updateAll()
    expect(fake.uploads).toHaveLength(1)
  })
})
