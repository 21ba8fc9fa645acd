// The check after an update follows the device, not its record: it restarts, may come
// back under another host name (a name conflict on the network renames it), and reports
// its version in its own spelling.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake } from './fakeHost.js'
import { storeWith, report, freshHost } from './firmwareStore.js'
import { VERIFY_TIME_LIMIT_MS } from '../../ui/firmware/verify.js'
import { withAwayDevices } from '../../ui/components/deviceRules.js'

beforeEach(freshHost)
afterEach(() => vi.useRealTimers())

// amp-1 (serial S1) takes 1.4.0, says goodbye and comes back with `back`; the check is
// then read as the update view reads it, by the host name of the listed record.
async function updatedAndBack(back) {
  const store = await storeWith([{ serial: 'S1' }])
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  await store.updateFirmware(store.devices[0])
  store.removeId('amp-1._tesconnect._tcp.local.')
  await store.addMdnsEntry(back)
  await vi.advanceTimersByTimeAsync(VERIFY_TIME_LIMIT_MS)
  const rows = withAwayDevices(store.vendorDevices, store.verifications)
  return { store, rows, check: (host) => store.verifications.get(host) ?? null }
}

describe('a device that comes back under another host name', () => {
  // [version it reports, the check's state]
  const cases = [
    ['1.4.0', 'confirmed'],
    ['1.3.0', 'mismatch'],
  ]
  it.each(cases)('keeps its check by its serial number (reports %s)', async (version, state) => {
    const { rows, check } = await updatedAndBack(
      report('amp-1-2', version, { host: 'amp-1-2.local.', txt: { serial: 'S1' } }))
    expect(check('amp-1-2.local.')).toMatchObject({ state, reported: version, expected: '1.4.0' })
    expect(check('amp-1.local.')).toBeNull()
    // One row, the listed record: no row "waiting" for the old name beside it.
    expect(rows.map((r) => r.host)).toEqual(['amp-1-2.local.'])
    expect(fake.logged('warn')).not.toContain('verify amp-1: no answer within 300 s after the update')
  })

  it('another device under a new name is not taken for it', async () => {
    const { rows, check } = await updatedAndBack(
      report('amp-9', '1.4.0', { host: 'amp-9.local.', ip: '10.0.1.9', txt: { serial: 'S9' } }))
    expect(check('amp-1.local.')).toMatchObject({ state: 'no answer' })
    expect(check('amp-9.local.')).toBeNull()
    expect(rows.map((r) => r.host)).toEqual(['amp-9.local.', 'amp-1.local.'])
  })
})

describe('the history\'s check event names the device as it reported', () => {
  // [what it comes back as, the event's device fields]
  const cases = [
    ['at another address', report('amp-1', '1.4.0', { ip: '10.0.1.77', txt: { serial: 'S1' } }),
      { host: 'amp-1.local.', ip: '10.0.1.77', serial: 'S1' }],
    ['under another host name', report('amp-1-2', '1.4.0', { host: 'amp-1-2.local.', ip: '10.0.1.78', txt: { serial: 'S1' } }),
      { host: 'amp-1-2.local.', ip: '10.0.1.78', serial: 'S1' }],
  ]
  it.each(cases)('%s', async (_what, back, device) => {
    await updatedAndBack(back)
    await vi.waitFor(() => expect(fake.history.map((e) => e.event)).toContain('check'))
    const check = fake.history.filter((e) => e.event === 'check')
    expect(check).toHaveLength(1)
    expect(check[0]).toMatchObject({ ...device, outcome: 'confirmed', reported: '1.4.0' })
  })
})

describe('the reported version is compared as a version', () => {
  // [what the device reports after 1.4.0 was sent, the check's state]
  const cases = [
    ['1.4.0', 'confirmed'],
    ['v1.4.0', 'confirmed'],
    ['1.4.0+build.17', 'confirmed'],
    [' 1.4.0 ', 'confirmed'],
    ['1.4.1', 'mismatch'],
    ['1.4.0-rc.1', 'mismatch'],
    ['1.4', 'mismatch'],
    ['1.40', 'mismatch'],
  ]
  it.each(cases)('%j after 1.4.0 was sent: %s', async (version, state) => {
    const { check } = await updatedAndBack(report('amp-1', version, { txt: { serial: 'S1' } }))
    expect(check('amp-1.local.')).toMatchObject({ state, reported: version })
  })
})
