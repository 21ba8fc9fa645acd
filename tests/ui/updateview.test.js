import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
vi.mock('../../ui/components/reloadPage.js', () => ({ reloadPage: vi.fn() }))
import { fake } from './fakeHost.js'
import { device, freshStore, mountView, flushPromises, nextFrame } from './viewMount.js'
import { canUpdateAll, compareSortValues, filterBySearch, sortRows } from '../../ui/components/deviceRules.js'
import UpdatePage from '../../ui/pages/UpdatePage.vue'
import CUpdateRow from '../../ui/components/CUpdateRow.vue'

beforeEach(() => fake.reset())

const running = (progress) => ({ updating: true, complete: false, result: '', ...(progress === undefined ? {} : { progress }) })
const succeeded = { updating: false, complete: true, result: '', success: true }
const failed = { updating: false, complete: true, result: 'An error occured during device update', success: false }

async function mountUpdate(devices) {
  const { pinia, store } = freshStore({ devices })
  const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update' })
  return { wrapper, store }
}

const rowNames = (wrapper) => wrapper.findAllComponents(CUpdateRow).map((r) => r.props('device').name)
const header = (wrapper, label) => wrapper.findAll('thead th').find((th) => th.text().startsWith(label))

describe('"Update All"', () => {
  // [what, records, enabled]
  const cases = [
    ['nothing new', [device()], false],
    ['one with new firmware', [device({ hasNewFirmware: true })], true],
    ['new firmware but in conflict', [device({ hasNewFirmware: true, hasIPConflict: true })], false],
    ['new firmware, update running', [device({ hasNewFirmware: true, update: running(10) })], false],
    ['new firmware, update succeeded', [device({ hasNewFirmware: true, update: succeeded })], false],
    ['new firmware, update failed', [device({ hasNewFirmware: true, update: failed })], true],
    ['another vendor only', [device({ hasNewFirmware: true, vendor_id: 5 })], false],
    ['the conditions on different records', [
      device({ hasNewFirmware: true, hasIPConflict: true }), device({ hasNewFirmware: false }),
    ], false],
    ['one running, another eligible', [
      device({ hasNewFirmware: true, update: running(50) }), device({ hasNewFirmware: true }),
    ], true],
    ['new firmware, version unknown', [device({ hasNewFirmware: true, statusUnknown: true, firmwareVersion: '' })], false],
    ['version unknown, another eligible', [
      device({ hasNewFirmware: true, statusUnknown: true, firmwareVersion: '' }), device({ hasNewFirmware: true }),
    ], true],
  ]

  it.each(cases)('%s', async (what, devices, enabled) => {
    const { wrapper, store } = await mountUpdate(devices)
    expect(canUpdateAll(store.vendorDevices)).toBe(enabled)
    const button = wrapper.find('[data-test="update-all"]')
    expect(button.classes().includes('disabled')).toBe(!enabled)
    const updateAll = vi.spyOn(store, 'updateAll').mockResolvedValue()
    await button.trigger('click')
    expect(updateAll).toHaveBeenCalledTimes(enabled ? 1 : 0)
  })
})

describe('sorting', () => {
  it('cycles ascending, descending, registry order; text order puts 1.10.0 before 1.9.0', async () => {
    const { wrapper } = await mountUpdate([
      device({ name: 'b', firmwareVersion: '1.9.0' }),
      device({ name: 'a', firmwareVersion: '1.10.0' }),
      device({ name: 'c', firmwareVersion: '' }),
      device({ name: 'd', firmwareVersion: '1.9.0' }),
    ])
    expect(rowNames(wrapper)).toEqual(['b', 'a', 'c', 'd'])
    await header(wrapper, 'Firmware').trigger('click')
    expect(rowNames(wrapper)).toEqual(['c', 'a', 'b', 'd'])
    await header(wrapper, 'Firmware').trigger('click')
    expect(rowNames(wrapper)).toEqual(['b', 'd', 'a', 'c'])
    await header(wrapper, 'Firmware').trigger('click')
    expect(rowNames(wrapper)).toEqual(['b', 'a', 'c', 'd'])
    // Another column starts ascending.
    await header(wrapper, 'Firmware').trigger('click')
    await header(wrapper, 'Name').trigger('click')
    expect(rowNames(wrapper)).toEqual(['a', 'b', 'c', 'd'])
  })

  it('compares lower-cased text code by code, missing values first, equal ones in registry order', () => {
    expect(compareSortValues('10.0.0.10', '10.0.0.9')).toBe(-1)
    expect(compareSortValues('Amp', 'amp')).toBe(0)
    expect(compareSortValues('B', 'a')).toBe(1)
    expect(compareSortValues(undefined, '')).toBe(-1)
    const rows = [
      { k: 'x', ip: '10.0.0.9' }, { k: 'y' }, { k: 'z', ip: '10.0.0.10' }, { k: 'w', ip: '10.0.0.9' },
    ]
    expect(sortRows(rows, 'ip', false).map((r) => r.k)).toEqual(['y', 'z', 'x', 'w'])
    expect(sortRows(rows, 'ip', true).map((r) => r.k)).toEqual(['x', 'w', 'z', 'y'])
    expect(rows.map((r) => r.k)).toEqual(['x', 'y', 'z', 'w'])
  })

  it('keeps rows with equal names apart and copes with a record without ip', async () => {
    const { wrapper, store } = await mountUpdate([
      device({ name: 'twin', host: 'one.local.', firmwareVersion: '1.0.0' }),
      device({ name: 'twin', host: 'two.local.', firmwareVersion: '2.0.0', ip: undefined }),
    ])
    expect(wrapper.findAllComponents(CUpdateRow).map((r) => r.props('device').host)).toEqual(['one.local.', 'two.local.'])
    await header(wrapper, 'IP').trigger('click')
    expect(wrapper.findAllComponents(CUpdateRow).map((r) => r.props('device').host)).toEqual(['two.local.', 'one.local.'])
    store.devices[1].firmwareVersion = '3.0.0'
    await flushPromises()
    expect(wrapper.findAll('[data-test="firmware"]').map((f) => f.text())).toEqual(['3.0.0', '1.0.0'])
  })
})

describe('a long list', () => {
  // Names that sort as numbers do: "amp 007" before "amp 120".
  const fleet = () => Array.from({ length: 120 }, (_, i) => device({ name: `amp ${String(i).padStart(3, '0')}` }))
  const space = (wrapper) => wrapper.findAll('tr.update-table__space td').map((td) => td.attributes('style'))

  it('draws the rows from the top of the list with the height of the others below them', async () => {
    const { wrapper } = await mountUpdate(fleet())
    const names = rowNames(wrapper)
    expect(names.length).toBeGreaterThan(5)
    expect(names.length).toBeLessThan(40)
    expect(names[0]).toBe('amp 000')
    expect(space(wrapper)).toEqual([`height: ${(120 - names.length) * 56}px;`])
  })

  it('sorts and searches the whole list, not the rows drawn', async () => {
    const { wrapper } = await mountUpdate(fleet())
    await header(wrapper, 'Name').trigger('click')
    await header(wrapper, 'Name').trigger('click')
    expect(rowNames(wrapper).slice(0, 2)).toEqual(['amp 119', 'amp 118'])
    await wrapper.find('input').setValue('amp 07')
    expect(rowNames(wrapper)).toEqual(['amp 079', 'amp 078', 'amp 077', 'amp 076', 'amp 075', 'amp 074', 'amp 073', 'amp 072', 'amp 071', 'amp 070'])
    expect(space(wrapper)).toEqual([])
  })
})

describe('search', () => {
  const records = [
    device({ name: 'Stage', ip: '10.0.0.1', model: 'SRc 4', firmwareVersion: '1.0.0', vendor: 'Acme', serial: 'Q1' }),
    device({ name: 'Fill', ip: '172.16.0.2', model: 'SRc 10.0', firmwareVersion: '2.0.0' }),
    device({ name: 'Delay', ip: undefined, model: 'K', firmwareVersion: '10.0.3' }),
    device({ name: 'Sub', ip: '172.16.0.3', model: 'K', firmwareVersion: '3.0.0' }),
  ]
  // [text, rows]
  const cases = [
    ['', ['Stage', 'Fill', 'Delay', 'Sub']],
    ['10.0', ['Stage', 'Fill', 'Delay']],
    ['STAGE', ['Stage']],
    ['acme', []],
    ['q1', []],
    ['undefined', []],
    ['10.0 ', []],
  ]
  it.each(cases)('"%s"', (text, found) => {
    expect(filterBySearch(records, text).map((d) => d.name)).toEqual(found)
  })

  it('filters the table as typed and keeps header and refresh when nothing matches', async () => {
    const { wrapper } = await mountUpdate(records)
    const input = wrapper.find('input')
    await input.setValue('172.16')
    expect(rowNames(wrapper)).toEqual(['Fill', 'Sub'])
    await input.setValue('nothing')
    expect(rowNames(wrapper)).toEqual([])
    expect(wrapper.findAll('thead th').map((th) => th.text().replace(/arrow_upward/g, '').trim()))
      .toEqual(['', 'Name', 'IP', 'interface', 'Model', 'Firmware', ''])
    expect(wrapper.find('[data-test="refresh"]').exists()).toBe(true)
    await wrapper.find('[data-test="search-icon"]').trigger('click')
    expect(rowNames(wrapper)).toHaveLength(4)
  })
})

describe('rows', () => {
  it('shows version, arrow, offered version and the button; then progress; then the outcome', async () => {
    const d = device({ name: 'amp', firmwareVersion: '1.3.0', hasNewFirmware: true, updateFirmwareVersion: '1.4.0' })
    const { wrapper, store } = await mountUpdate([d, device({ name: 'ok', firmwareVersion: '2.0.0' })])
    const [row, okRow] = wrapper.findAllComponents(CUpdateRow)
    const firmware = () => row.findAll('[data-test="firmware"] > span').map((s) => s.text())
    // Each text cell ends in an ellipsis when narrow; its hover has the whole text.
    const hover = () => ['ip', 'model', 'firmware'].map((c) => row.find(`td.update-col--${c}`).attributes('title'))
    expect(firmware()).toEqual(['1.3.0', '1.4.0'])
    expect(hover()).toEqual([d.ip, d.model, '1.3.0, offered 1.4.0'])
    expect(row.find('[data-status]').attributes('data-status')).toBe('new')
    expect(row.find('[data-test="offered"]').classes()).toContain('opacity-03')
    expect(okRow.find('[data-status]').attributes('data-status')).toBe('current')
    expect(okRow.find('[data-test="update-button"]').exists()).toBe(false)

    const updateFirmware = vi.spyOn(store, 'updateFirmware').mockResolvedValue()
    await row.find('[data-test="update-button"]').trigger('click')
    expect(updateFirmware).toHaveBeenCalledWith(store.devices[0])

    store.devices[0].update = running()
    await flushPromises()
    expect(firmware()).toEqual(['1.4.0'])
    expect(hover()[2]).toBe('offered 1.4.0')
    expect(row.find('[data-test="update-button"]').text()).toBe('0%0%')
    store.devices[0].update.progress = 42
    await flushPromises()
    expect(row.find('[data-test="update-button"]').text()).toBe('42%42%')
    // The bar, and the clip of the white percentage, reach 42 % of the 98 px from x = 1.
    const bar = row.findAll('[data-test="progress-bar"] polygon').map((p) => p.attributes('points'))
    expect(bar).toHaveLength(2)
    expect(bar.every((points) => points.includes('42.16,3 42.16,25'))).toBe(true)
    // A new state for the record (not a report on the old one) is drawn as well.
    store.devices[0].update = running(70)
    await flushPromises()
    expect(row.find('[data-test="update-button"]').text()).toBe('70%70%')
    expect(wrapper.find('[data-test="refresh"]').classes()).toContain('disabled')
    // Its own button while running starts nothing.
    await row.find('[data-test="update-button"]').trigger('click')
    expect(updateFirmware).toHaveBeenCalledTimes(1)

    store.devices[0].update = { ...failed }
    await flushPromises()
    expect(row.find('[data-test="update-button"]').exists()).toBe(false)
    expect(row.find('[data-test="failed"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="refresh"]').classes()).not.toContain('disabled')

    Object.assign(store.devices[0], {
      update: { ...succeeded }, firmwareVersion: '1.4.0', hasNewFirmware: false, updateFirmwareVersion: '',
    })
    await flushPromises()
    expect(row.find('[data-test="failed"]').exists()).toBe(false)
    expect(row.find('[data-test="update-button"]').exists()).toBe(false)
    expect(firmware()).toEqual(['1.4.0'])
    expect(hover()[2]).toBe('1.4.0')
    expect(row.find('[data-status]').attributes('data-status')).toBe('current')
  })

  it('shows the failure text in the tooltip of the warning icon', async () => {
    const { wrapper } = await mountUpdate([device({ hasNewFirmware: true, update: { ...failed } })])
    const icon = wrapper.find('[data-test="failed"]')
    await icon.trigger('pointerenter')
    await icon.trigger('mouseenter')
    await vi.waitFor(() => expect(document.body.textContent).toContain('An error occured during device update'))
  })

  it('disables, fades and marks a row in conflict and offers it no button', async () => {
    const { wrapper } = await mountUpdate([device({ hasNewFirmware: true, hasIPConflict: true })])
    const row = wrapper.findComponent(CUpdateRow)
    expect(row.classes()).toContain('disabled')
    expect(row.find('[data-test="conflict-strip"]').exists()).toBe(true)
    expect(row.find('[data-test="update-button"]').exists()).toBe(false)
    expect(row.findAll('td > div').every((d) => d.classes().includes('opacity-03') || d.attributes('data-test') === 'conflict-strip')).toBe(true)
  })
})

describe('the status cell: unknown version and the check after an update', () => {
  const check = (state, reported = '') => ({
    check: 1, id: 'amp', host: 'amp.local.', serial: 'S1', expected: '1.4.0', reported, state,
    record: device({ name: 'amp (away)', host: 'amp.local.', firmwareVersion: '1.4.0' }),
  })
  // [what, record fields (null: the record is gone), check, text in the cell, warning icon and
  //  its tooltip (or null), update button]
  const cases = [
    ['version unknown', { hasNewFirmware: true, statusUnknown: true, firmwareVersion: '' }, null, '',
      ['status-unknown', 'firmware version unknown: the status query brought no version'], false],
    ['waiting, the device away', null, check('waiting'), 'waiting', null, false],
    ['confirmed', { firmwareVersion: '1.4.0' }, check('confirmed', '1.4.0'), 'confirmed', null, false],
    ['mismatch, offered again', { firmwareVersion: '1.3.0', hasNewFirmware: true, updateFirmwareVersion: '1.4.0' },
      check('mismatch', '1.3.0'), 'mismatch', ['mismatch', 'the device reports 1.3.0 after the update'], true],
    ['no answer, the device away', null, check('no answer'), 'no answer', null, false],
  ]

  it.each(cases)('%s', async (_what, fields, verification, text, icon, button) => {
    const records = fields ? [device({ name: 'amp', host: 'amp.local.', ...fields })] : []
    const { pinia, store } = freshStore({ devices: [...records, device({ name: 'other' })] })
    if (verification) store.verifications.set('amp.local.', verification)
    const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update', attachTo: document.body })
    const row = wrapper.findAllComponents(CUpdateRow).find((r) => r.props('device').host === 'amp.local.')
    expect(row.props('device').name).toBe(fields ? 'amp' : 'amp (away)')
    const status = row.find('.c-update-row__status')
    expect(status.find('[data-verify]').exists() ? status.find('[data-verify]').text() : '').toBe(text)
    expect(row.find('[data-test="update-button"]').exists()).toBe(button)
    const warnings = ['failed', 'status-unknown', 'mismatch'].filter((t) => row.find(`[data-test="${t}"]`).exists())
    expect(warnings).toEqual(icon ? [icon[0]] : [])
    if (icon) {
      const el = row.find(`[data-test="${icon[0]}"]`)
      await el.trigger('pointerenter')
      await el.trigger('mouseenter')
      await vi.waitFor(() => expect(document.body.textContent).toContain(icon[1]))
    }
    expect(canUpdateAll(store.vendorDevices)).toBe(button)
    wrapper.unmount()
  })

  it('a device that left during its check keeps its row until it is back, then its own record shows', async () => {
    const { pinia, store } = freshStore({ devices: [device({ name: 'other' })] })
    store.verifications.set('amp.local.', check('waiting'))
    const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update' })
    expect(rowNames(wrapper)).toEqual(['other', 'amp (away)'])
    await wrapper.find('input').setValue('away')
    expect(rowNames(wrapper)).toEqual(['amp (away)'])
    await wrapper.find('input').setValue('')
    store.devices.push(device({ name: 'amp', host: 'amp.local.', firmwareVersion: '1.4.0' }))
    store.verifications.get('amp.local.').state = 'confirmed'
    await nextFrame()
    expect(rowNames(wrapper)).toEqual(['other', 'amp'])
    // A confirmed device that leaves again is simply gone.
    store.devices.pop()
    await nextFrame()
    expect(rowNames(wrapper)).toEqual(['other'])
  })
})

describe('banner and empty view', () => {
  it('counts conflicts of every vendor, not only listed devices', async () => {
    const { wrapper, store } = await mountUpdate([
      device({ vendor_id: 3, hasIPConflict: true }), device({ vendor_id: 3, hasIPConflict: true }),
    ])
    expect(wrapper.find('[data-test="banner"]').text()).toContain('there are 2 devices with the same ip address')
    expect(wrapper.find('[data-test="empty"]').text()).toBe('No amps/devices found')
    expect(wrapper.find('table').exists()).toBe(false)
    expect(wrapper.find('[data-test="refresh"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="update-all"]').classes()).toContain('disabled')
    store.devices.forEach((d) => { d.hasIPConflict = false })
    await flushPromises()
    expect(wrapper.find('[data-test="banner"]').exists()).toBe(false)
  })
})
