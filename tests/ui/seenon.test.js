import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
vi.mock('../../ui/components/reloadPage.js', () => ({ reloadPage: vi.fn() }))
import { fake } from './fakeHost.js'
import { device, freshStore, mountView, flushPromises } from './viewMount.js'
import { seenOnText } from '../../ui/stores/mdnsEntry.js'
import UpdatePage from '../../ui/pages/UpdatePage.vue'
import ControlPage from '../../ui/pages/ControlPage.vue'

beforeEach(() => fake.reset())

const NAME = 'Amp._tesconnect._tcp.local.'
const eth0 = { name: 'eth0', address: '169.254.200.1' }
const eth1 = { name: 'eth1', address: '10.4.0.2' }

describe('where a device was seen', () => {
  // [what, reports in order, text shown]
  const cases = [
    ['one interface', [{ name: NAME, interfaces: [eth0], byAddress: false }], 'eth0 169.254.200.1'],
    ['two interfaces', [{ name: NAME, interfaces: [eth0, eth1], byAddress: false }], 'eth0 169.254.200.1, eth1 10.4.0.2'],
    ['by address', [{ name: NAME, interfaces: [], byAddress: true }], 'by address'],
    ['multicast, then by address: both kept', [
      { name: NAME, interfaces: [eth0], byAddress: false }, { name: NAME, interfaces: [], byAddress: true },
    ], 'eth0 169.254.200.1, by address'],
    ['by address, then a second multicast report replaces the interfaces', [
      { name: NAME, interfaces: [], byAddress: true }, { name: NAME, interfaces: [eth0, eth1], byAddress: false },
      { name: NAME, interfaces: [eth1], byAddress: false },
    ], 'eth1 10.4.0.2, by address'],
    ['an interface without IPv4 address', [{ name: NAME, interfaces: [{ name: 'eth2', address: '' }] }], 'eth2'],
    ['nothing reported', [], ''],
  ]
  it.each(cases)('%s', async (_what, reports, shown) => {
    const record = device({ service: NAME, name: 'Amp', host: 'amp.local.' })
    const { pinia, store } = freshStore({ devices: [record] })
    for (const r of reports) store.noteSeenOn(r)
    expect(seenOnText(store.interfacesOf(record))).toBe(shown)
    const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update' })
    expect(wrapper.find('[data-test="interface"]').attributes("title") ?? "").toBe(shown)
    // The interface column goes in a narrow window; the row's hover and the name's keep it.
    const row = wrapper.find('tr.c-update-row')
    expect(row.attributes('title') ?? '').toBe(shown)
    expect(row.find('td.update-col--name').attributes('title')).toBe(shown ? `Amp\n${shown}` : 'Amp')
  })

  it('goes with the instance when it is removed', () => {
    const record = device({ service: NAME })
    const { store } = freshStore({ devices: [record] })
    store.noteSeenOn({ name: NAME, interfaces: [eth0], byAddress: false })
    store.removeId(NAME)
    expect(store.interfacesOf(record)).toEqual([])
  })
})

describe('add by address', () => {
  it('adds what the host accepts, shows why it refuses, and removes from the list', async () => {
    const kept = []
    fake.handle('manual_devices_add', ({ address }) => {
      if (address.includes(' ')) throw 'not an IP address or host name: ' + address
      kept.push(address.trim())
      return address.trim()
    })
    fake.handle('manual_devices_remove', ({ address }) => kept.splice(kept.indexOf(address), 1).length === 1)
    const { pinia, store } = freshStore({ devices: [] })
    const { wrapper } = await mountView(ControlPage, { pinia, path: '/control' })
    const field = wrapper.find('[data-test="add-by-address"] input')
    await field.setValue('bad name')
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(wrapper.find('[data-test="add-by-address"]').text()).toContain('not an IP address or host name: bad name')
    expect(store.manualAddresses).toEqual([])
    await field.setValue('198.51.100.20')
    await wrapper.find('[data-test="add-by-address-button"]').trigger('click')
    await flushPromises()
    expect(store.manualAddresses).toEqual(['198.51.100.20'])
    expect(field.element.value).toBe('')
    expect(wrapper.findAll('[data-test="manual-address"]').map((e) => e.text())).toEqual(['198.51.100.20'])
    await wrapper.find('[data-test="manual-address-remove"]').trigger('click')
    await flushPromises()
    expect(kept).toEqual([])
    expect(wrapper.findAll('[data-test="manual-address"]')).toHaveLength(0)
  })
})
