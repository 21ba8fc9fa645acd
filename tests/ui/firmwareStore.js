// A store with the shipped file KestrelConnect-1.4.0.bin and devices reported by discovery,
// for the firmware update tests. Each test file mocks the host itself:
//   vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { expect, vi } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
import { fake } from './fakeHost.js'
import { useAppStore } from '../../ui/stores/app.js'

// Devices as [{ label, ip, ...TXT }]: amp-1 at 10.0.1.1 and so on, firmware 1.3.0.
export async function storeWith(devices, fileSize = 1000) {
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

// One more report of a device: its instance label, firmware version, address and TXT.
export const report = (label, version, extra = {}) => ({
  name: `${label}._tesconnect._tcp.local.`, host: extra.host ?? `${label}.local.`, port: 80,
  addresses: [extra.ip ?? '10.0.1.1'],
  properties: { vendor_id: '37', software_id: '1', firmware_version: version, ...extra.txt },
})

export const many = (n) => Array.from({ length: n }, () => ({}))
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

// Between tests: a fresh host and Pinia; the progress subscription lives as long as the
// page, here the whole file.
export function freshHost() {
  const kept = fake.listeners.filter((l) => l.event === 'upload://progress')
  fake.reset()
  fake.listeners.push(...kept)
  setActivePinia(createPinia())
}
