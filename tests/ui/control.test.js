import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
vi.mock('../../ui/components/reloadPage.js', () => ({ reloadPage: vi.fn() }))
import { fake } from './fakeHost.js'
import { device, freshStore, mountView, flushPromises } from './viewMount.js'
import { deviceAddress, filterBySearch, matchesSearch, splitGroups } from '../../ui/components/deviceRules.js'
import { reloadPage } from '../../ui/components/reloadPage.js'
import ControlPage from '../../ui/pages/ControlPage.vue'
import CDeviceItem from '../../ui/components/CDeviceItem.vue'

beforeEach(() => {
  fake.reset()
  vi.mocked(reloadPage).mockClear()
})

const names = (wrapper) => wrapper.findAllComponents(CDeviceItem).map((c) => c.props('name'))
const group = (wrapper, key) => wrapper.find(`[data-test="group-${key}"]`)

async function mountControl(devices, state = {}) {
  const { pinia, store } = freshStore({ devices, ...state })
  const { wrapper } = await mountView(ControlPage, { pinia, path: '/control' })
  return { wrapper, store }
}

describe('amps and devices', () => {
  // [model_id, group, artwork, selectable]
  const cases = [
    [9999, 'amps', 'rackUnitArt', true],
    [-1, 'amps', 'rackUnitArt', true],
    [10000, 'devices', 'rackUnitArt', true],
    [10001, 'devices', 'lightPanelArt', false],
    [10002, 'devices', 'darkPanelArt', false],
    [10009, 'devices', null, false],
    [NaN, null, null, false],
  ]

  it.each(cases)('model_id %s', async (modelId, where, art, selectable) => {
    const d = device({ name: 'the one', model_id: modelId, ip: '10.1.1.1', port: 80 })
    const { wrapper, store } = await mountControl([d])
    for (const key of ['amps', 'devices']) {
      const listed = group(wrapper, key).findAllComponents(CDeviceItem).map((c) => c.props('name'))
      expect(listed).toEqual(key === where ? ['the one'] : [])
    }
    const item = wrapper.findComponent(CDeviceItem)
    if (where === null) {
      expect(item.exists()).toBe(false)
      return
    }
    const artCell = item.find('.c-device-item__art')
    expect(artCell.classes().find((c) => c.startsWith('c-device-item__art--')) ?? null)
      .toBe(art ? `c-device-item__art--${art}` : null)
    await item.trigger('click')
    expect(store.link).toBe(selectable ? 'http://10.1.1.1:80/' : null)
  })

  it('keeps registry order in each group and leaves other vendors out', () => {
    const list = [
      device({ name: 'a', model_id: 10005 }), device({ name: 'b', model_id: 3 }),
      device({ name: 'c', model_id: 10000 }), device({ name: 'd', model_id: 1 }),
      device({ name: 'e', model_id: NaN }),
    ]
    const { amps, devices } = splitGroups(list)
    expect(amps.map((d) => d.name)).toEqual(['b', 'd'])
    expect(devices.map((d) => d.name)).toEqual(['a', 'c'])
  })

  it('shows two open, disabled groups with their boxes when nothing is found', async () => {
    const other = device({ vendor_id: 1, model_id: 5 })
    const { wrapper } = await mountControl([other])
    for (const [key, title, box] of [['amps', 'amps (0)', 'no amps found'], ['devices', 'devices (0)', 'no devices found']]) {
      const g = group(wrapper, key)
      expect(g.find('.q-item__label').text()).toBe(title)
      expect(g.find('.control-group__empty').text()).toBe(box)
      expect(g.find('.q-item').classes()).toContain('disabled')
      expect(g.find('.q-expansion-item__toggle-icon').exists()).toBe(false)
    }
    expect(wrapper.findAllComponents(CDeviceItem)).toHaveLength(0)
    expect(wrapper.find('[data-test="prompt"]').text()).toBe('Please select an amplifier to start configuration')
    expect(wrapper.find('[data-test="device-frame"]').attributes('src')).toBeUndefined()
  })

  it('counts the members in the group titles', async () => {
    const { wrapper } = await mountControl([device({ model_id: 1 }), device({ model_id: 2 }), device({ model_id: 10001 })])
    expect(group(wrapper, 'amps').find('.q-item__label').text()).toBe('amps (2)')
    expect(group(wrapper, 'devices').find('.q-item__label').text()).toBe('devices (1)')
  })
})

describe('search', () => {
  const records = [
    device({ name: 'Stage Left', ip: '192.168.1.20', model: 'SRc 8', firmwareVersion: '1.2.0', vendor: 'Acme', serial: 'XQ77', model_id: 10 }),
    device({ name: 'Rack 2', ip: 'fe80::1%3', model: 'D 10.0', firmwareVersion: '2.0.0', model_id: 10001 }),
    device({ name: 'Front fill', ip: '10.0.0.5', model: 'SRc 4', firmwareVersion: '10.0.1', model_id: 20 }),
    device({ name: 'No address', ip: undefined, model: 'K', firmwareVersion: '', model_id: 30 }),
  ]

  // [search text, names found, in order]
  const cases = [
    ['stage', ['Stage Left']],
    ['192.168', ['Stage Left']],
    ['src', ['Stage Left', 'Front fill']],
    ['10.0', ['Front fill', 'Rack 2']],
    ['fe80::1%3', ['Rack 2']],
    ['acme', []],
    ['xq77', []],
    ['undefined', []],
    [' stage', []],
  ]

  it.each(cases)('"%s"', async (text, found) => {
    const { amps, devices } = splitGroups(records)
    expect([...filterBySearch(amps, text), ...filterBySearch(devices, text)].map((d) => d.name)).toEqual(found)
  })

  it('looks at name, address, model and firmware version only', () => {
    const d = device({ name: 'n', ip: 'i', model: 'm', firmwareVersion: 'f', vendor: 'zz', serial: 'zz', host: 'zz', id: 'zz', service: 'zz' })
    expect(['N', 'I', 'M', 'F'].map((t) => matchesSearch(d, t))).toEqual([true, true, true, true])
    expect(matchesSearch(d, 'zz')).toBe(false)
  })

  it('replaces the groups while it finds something and brings them back as they were', async () => {
    const { wrapper } = await mountControl(records)
    // Close the amps group first; clearing the search must keep it closed.
    await group(wrapper, 'amps').find('.q-item').trigger('click')
    await flushPromises()
    expect(group(wrapper, 'amps').classes()).toContain('q-expansion-item--collapsed')

    const input = wrapper.find('input')
    await input.setValue('10.0')
    expect(wrapper.find('[data-test="groups"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="refresh"]').exists()).toBe(false)
    expect(names(wrapper)).toEqual(['Front fill', 'Rack 2'])

    await input.setValue('nothing like it')
    expect(wrapper.find('[data-test="groups"]').exists()).toBe(true)

    await input.setValue('10.0')
    await wrapper.find('[data-test="search-icon"]').trigger('click')
    expect(input.element.value).toBe('')
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    expect(group(wrapper, 'amps').classes()).toContain('q-expansion-item--collapsed')
    expect(group(wrapper, 'devices').classes()).toContain('q-expansion-item--expanded')
  })
})

describe('device address', () => {
  // [ip, port, address]
  const cases = [
    ['192.168.1.20', 80, 'http://192.168.1.20:80/'],
    ['fe80::1', 8080, 'http://[fe80::1]:8080/'],
    ['fe80::1%3', 8080, 'http://[fe80::1%3]:8080/'],
    ['fe80::1%eth0', 80, 'http://[fe80::1%eth0]:80/'],
    [undefined, 80, null],
    ['', 80, null],
  ]
  it.each(cases)('%s port %s', (ip, port, address) => {
    expect(deviceAddress({ ip, port })).toBe(address)
  })
})

describe('selection', () => {
  it('is the registry link: set by a click, shown on every matching item, loaded in the frame', async () => {
    const a = device({ name: 'a', ip: '10.9.0.1', port: 80, model_id: 1 })
    const b = device({ name: 'b', ip: 'fe80::2', port: 8080, model_id: 2 })
    const { wrapper, store } = await mountControl([a, b])
    const [itemA, itemB] = wrapper.findAllComponents(CDeviceItem)
    expect(itemA.classes()).toContain('c-device-item--pointer')

    await itemB.trigger('click')
    expect(store.link).toBe('http://[fe80::2]:8080/')
    expect(itemB.classes()).toContain('c-device-item--selected')
    expect(itemB.classes()).not.toContain('c-device-item--pointer')
    expect(itemA.classes()).not.toContain('c-device-item--selected')
    expect(wrapper.find('[data-test="device-frame"]').attributes('src')).toBe('http://[fe80::2]:8080/')
    expect(wrapper.find('[data-test="prompt"]').exists()).toBe(false)

    await itemA.trigger('click')
    expect(store.link).toBe('http://10.9.0.1:80/')
    expect(itemB.classes()).not.toContain('c-device-item--selected')
  })

  it('is taken from the link when the view is entered, and survives the record leaving', async () => {
    const a = device({ ip: '10.9.0.1', port: 80, model_id: 1 })
    const { wrapper, store } = await mountControl([a], { link: 'http://10.9.0.1:80/' })
    expect(wrapper.findComponent(CDeviceItem).classes()).toContain('c-device-item--selected')
    store.devices.splice(0, 1)
    await flushPromises()
    expect(store.link).toBe('http://10.9.0.1:80/')
    expect(wrapper.find('[data-test="device-frame"]').attributes('src')).toBe('http://10.9.0.1:80/')
  })

  it('ignores items in conflict, without an address, or not selectable', async () => {
    const conflicted = device({ name: 'c', ip: '10.9.0.7', model_id: 1, hasIPConflict: true })
    const noIp = device({ name: 'n', ip: undefined, model_id: 1 })
    const panel = device({ name: 'p', ip: '10.9.0.8', model_id: 10003 })
    const { wrapper, store } = await mountControl([conflicted, noIp, panel])
    for (const item of wrapper.findAllComponents(CDeviceItem)) {
      await item.trigger('click')
      expect(item.classes()).not.toContain('c-device-item--pointer')
    }
    expect(store.link).toBe(null)
    const c = wrapper.findAllComponents(CDeviceItem)[0]
    expect(c.classes()).toContain('c-device-item--conflict')
    expect(c.find('[data-test="conflict-strip"]').exists()).toBe(true)
  })

  it('keeps a device selected when it falls into conflict', async () => {
    const a = device({ ip: '10.9.0.1', port: 80, model_id: 1 })
    const { wrapper, store } = await mountControl([a], { link: 'http://10.9.0.1:80/' })
    store.devices[0].hasIPConflict = true
    await flushPromises()
    const item = wrapper.findComponent(CDeviceItem)
    expect(item.classes()).toEqual(expect.arrayContaining(['c-device-item--selected', 'c-device-item--conflict']))
  })
})

describe('status icon and refresh', () => {
  it('shows the arrow for new firmware and the check otherwise', async () => {
    const { wrapper } = await mountControl([device({ model_id: 1, hasNewFirmware: true }), device({ model_id: 2 })])
    const status = wrapper.findAll('[data-status]').map((i) => i.attributes('data-status'))
    expect(status).toEqual(['new', 'current'])
  })

  it('is disabled while any of the maker\'s devices updates, and reloads the page otherwise', async () => {
    const d = device({ model_id: 1, update: { updating: true, complete: false, result: '' } })
    const other = device({ vendor_id: 2, model_id: 1, update: { updating: true, complete: false, result: '' } })
    const { wrapper, store } = await mountControl([d, other])
    const refresh = () => wrapper.find('[data-test="refresh"]')
    expect(refresh().classes()).toContain('disabled')
    await refresh().trigger('click')
    expect(reloadPage).not.toHaveBeenCalled()

    store.devices[0].update = { updating: false, complete: true, result: '', success: true }
    await flushPromises()
    expect(refresh().classes()).not.toContain('disabled')
    await refresh().trigger('click')
    expect(reloadPage).toHaveBeenCalledTimes(1)
  })
})
