// The registry keeps what it derives from its list by bookkeeping, not by walking the list;
// after every step of a long mixed run, each derived value must equal its plain definition.
import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake } from './fakeHost.js'
import { freshStore, device } from './viewMount.js'

import { anyUpdating, canUpdateAll, conflictCount, splitGroups } from '../../ui/components/deviceRules.js'

beforeEach(() => fake.reset())

// A small generator of its own, so that a failing run can be told by its seed.
function random(seed) {
  let x = seed
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648
    return x / 2147483648
  }
}

function report(i, { ip, serial, vendor = '37', model = '3' }) {
  return {
    name: `amp-${i}._tesconnect._tcp.local.`, host: `amp-${i}.local.`, port: 80, addresses: ip ? [ip] : [],
    properties: { vendor_id: vendor, software_id: '1', model_id: model, serial, firmware_version: '1.3.0' },
  }
}

function expectDerived(store, step) {
  const plain = store.devices.filter((d) => d.vendor_id === store.vendor_id)
  const ids = (list) => list.map((d) => d.host)
  const { amps, devices } = splitGroups(plain)
  expect({
    step, maker: ids(store.vendorDevices), amps: ids(store.vendorGroups.amps), devices: ids(store.vendorGroups.devices),
    conflicts: store.conflicts, updating: store.updating, eligible: store.updateAllEligible,
  }).toEqual({
    step, maker: ids(plain), amps: ids(amps), devices: ids(devices),
    conflicts: conflictCount(store.devices), updating: anyUpdating(plain), eligible: canUpdateAll(plain),
  })
}

describe('the registry\'s bookkeeping', () => {
  it.each([1, 2, 3, 4])('matches the plain definitions through a mixed run (seed %i)', async (seed) => {
    const next = random(seed)
    const pick = (n) => Math.floor(next() * n)
    const { store } = freshStore()
    const serialOf = (i) => (pick(4) === 0 ? '' : `S${i % 7}`)
    const fields = () => ({
      ip: pick(6) === 0 ? null : `10.0.0.${pick(5)}`, serial: serialOf(pick(9)),
      vendor: pick(5) === 0 ? '12' : '37', model: pick(3) === 0 ? '10001' : '3',
    })
    for (let step = 0; step < 300; step += 1) {
      const what = pick(10)
      const i = pick(12)
      if (what < 5) {
        await store.addMdnsEntry(report(i, fields()))
      } else if (what < 7) {
        store.removeId(`amp-${i}._tesconnect._tcp.local.`)
      } else if (what === 7 && store.devices.length > 0) {
        // The update procedure and others change records in place.
        const d = store.devices[pick(store.devices.length)]
        d.update = pick(2) ? { updating: true, complete: false, result: '' } : { updating: false, complete: true, success: pick(2) === 0 }
        d.hasNewFirmware = pick(2) === 0
      } else if (what === 8) {
        // Changes made by hand, outside the registry's actions.
        if (pick(2) && store.devices.length > 0) store.devices.splice(pick(store.devices.length), 1)
        else store.devices.push(device({ host: `hand-${step}.local.`, hasIPConflict: pick(2) === 0, model_id: pick(2) ? 3 : 10002 }))
      } else {
        store.devices = store.devices.slice(pick(2))
      }
      expectDerived(store, step)
      // The match goes to the first record by serial number or host name, as a walk would.
      const probe = report(pick(12), fields())
      const serial = probe.properties.serial
      const walk = store.devices.find((d) => (serial !== '' && d.serial === serial) || d.host === probe.host) ?? null
      const before = store.devices.length
      const found = await store.addMdnsEntry(probe).then(() => store.devices.length === before)
      expect(found, `step ${step}`).toBe(walk !== null)
      expectDerived(store, step)
    }
  })
})
