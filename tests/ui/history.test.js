import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
vi.mock('../../ui/components/reloadPage.js', () => ({ reloadPage: vi.fn() }))
import { fake, RESOURCE_DIR } from './fakeHost.js'
import { useAppStore } from '../../ui/stores/app.js'
import { uploadLimits } from '../../ui/firmware/update.js'
import { verifyLimits } from '../../ui/firmware/verify.js'
import { historyState, resetHistoryState } from '../../ui/firmware/history.js'
import { HISTORY_COLUMNS, historyCsv, historyRows } from '../../ui/components/historyReport.js'
import { device, freshStore, mountView, flushPromises } from './viewMount.js'
import UpdatePage from '../../ui/pages/UpdatePage.vue'

const FILE = `${RESOURCE_DIR}/resources/firmware/KestrelConnect-1.4.0.bin`

async function storeWith(devices) {
  fake.files({ resources: { firmware: { 'KestrelConnect-1.4.0.bin': new Uint8Array(1000) } } })
  const store = useAppStore()
  store.initialize()
  await vi.waitFor(() => expect(fake.logged('info')).toContain('Starting MDNS browse'))
  for (const [i, d] of devices.entries()) await store.addMdnsEntry(report(i + 1, d))
  return store
}

function report(i, { label = `amp-${i}`, ...props } = {}) {
  return {
    name: `${label}._tesconnect._tcp.local.`, host: `${label}.local.`, port: 80, addresses: [`10.0.1.${i}`],
    properties: { vendor_id: '37', software_id: '1', firmware_version: '1.3.0', serial: `S${i}`, model: 'SRc 4', model_id: '100', ...props },
  }
}

// What the history holds, one text per event.
const said = () => fake.history.map((e) => [e.host.replace('.local.', ''), e.event, e.outcome ?? '', e.detail ?? ''].join(' ').trim())

const saved = { ...uploadLimits, ...verifyLimits }
beforeEach(() => {
  const kept = fake.listeners.filter((l) => l.event === 'upload://progress')
  fake.reset()
  fake.listeners.push(...kept)
  resetHistoryState()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.useRealTimers()
  uploadLimits.stallMs = saved.stallMs
  uploadLimits.responseMs = saved.responseMs
  verifyLimits.noAnswerMs = saved.noAnswerMs
})

describe('what the update tells the history', () => {
  it('Update All: each transfer\'s start, end and check, one run for all, in the order they happened', async () => {
    const store = await storeWith([{}, {}, {}, {}])
    verifyLimits.noAnswerMs = 40
    fake.upload((up) => {
      if (up.url.includes('10.0.1.2')) throw 'request failed with status code 500: busy'
      up.progress(1000)
      return ''
    })
    await store.updateAll()
    // amp-1 comes back with the version sent, amp-3 with its old one; amp-4 stays away.
    await store.addMdnsEntry(report(1, { firmware_version: '1.4.0' }))
    await store.addMdnsEntry(report(3))
    await vi.waitFor(() => expect(said()).toContain('amp-4 check no answer'))

    expect(said()).toEqual([
      'amp-1 started', 'amp-2 started', 'amp-3 started', 'amp-4 started',
      'amp-1 ended success', 'amp-2 ended failed request failed with status code 500: busy', 'amp-3 ended success', 'amp-4 ended success',
      'amp-1 check confirmed', 'amp-3 check mismatch', 'amp-4 check no answer',
    ])
    const runs = new Set(fake.history.map((e) => e.run))
    expect(runs.size).toBe(1)
    const transfers = new Set(fake.history.map((e) => e.transfer))
    expect(transfers.size).toBe(4)
    expect(fake.history[0]).toMatchObject({
      name: 'amp-1', host: 'amp-1.local.', ip: '10.0.1.1', serial: 'S1', model: 'SRc 4', model_id: '100',
      versionBefore: '1.3.0', file: FILE, versionSent: '1.4.0', time: expect.stringMatching(/Z$/),
    })
    expect(fake.history.find((e) => e.outcome === 'mismatch').reported).toBe('1.3.0')
    // The rows' last word is what the history ended with.
    expect([...historyState.last.values()].map((e) => e.outcome)).toEqual(['confirmed', 'failed', 'mismatch', 'no answer'])
    expect(fake.logged('error').filter((m) => m.startsWith('update history'))).toEqual([])
  })

  it('a single button is a run of its own; a device gone before its batch is skipped, with why', async () => {
    const store = await storeWith(Array.from({ length: 3 }, () => ({})))
    store.updateBatchSize = 1
    const held = []
    fake.upload(() => new Promise((resolve) => held.push(resolve)))
    const all = store.updateAll()
    await vi.waitFor(() => expect(fake.uploads).toHaveLength(1))
    // While the first batch runs, amp-2 leaves the list and amp-3 gets its own button's update.
    store.removeMdnsEntry?.({ name: 'amp-2._tesconnect._tcp.local.', host: 'amp-2.local.' })
    store.devices.splice(store.devices.findIndex((d) => d.host === 'amp-2.local.'), 1)
    const own = store.updateFirmware(store.devices.find((d) => d.host === 'amp-3.local.'))
    await vi.waitFor(() => expect(held).toHaveLength(2))
    held.forEach((r) => r(''))
    await Promise.all([all, own])
    await flushPromises()
    expect(said()).toEqual([
      'amp-1 started', 'amp-3 started', 'amp-1 ended success', 'amp-3 ended success',
      'amp-2 ended skipped no longer listed', 'amp-3 ended skipped updated meanwhile',
    ])
    const runOf = (host, kind) => fake.history.find((e) => e.host === `${host}.local.` && e.event === kind).run
    expect(runOf('amp-1', 'started')).toBe(runOf('amp-2', 'ended'))
    expect(runOf('amp-3', 'started')).not.toBe(runOf('amp-1', 'started'))
  })

  it('a transfer the backstop stops ends cancelled, with the reason and the host text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const store = await storeWith([{}])
    fake.upload(() => undefined)
    fake.handle('plugin:upload|cancel', () => { fake.uploads[0].fail('the transfer was cancelled'); return true })
    const running = store.updateFirmware(store.devices[0])
    await vi.advanceTimersByTimeAsync(uploadLimits.stallMs)
    await running
    await vi.advanceTimersByTimeAsync(0)
    expect(said()).toEqual(['amp-1 started', 'amp-1 ended cancelled upload stalled: no progress for 75 s: the transfer was cancelled'])
  })

  it('with nothing to send, the failure is kept without a start', async () => {
    const store = await storeWith([{ firmware_version: '1.4.0' }])
    await expect(store.updateFirmware(store.devices[0])).rejects.toThrow('No new firmware found')
    await flushPromises()
    expect(said()).toEqual(['amp-1 ended failed No new firmware found'])
  })

  it('a host that cannot keep an event is logged; the update goes on', async () => {
    const store = await storeWith([{}])
    fake.fail('invoke:plugin:history|record', 'cannot open /cfg/update-history.jsonl: Permission denied')
    await store.updateFirmware(store.devices[0])
    await flushPromises()
    expect(store.devices[0].update.success).toBe(true)
    expect(fake.logged('error')).toContain(
      'update history: the started event of amp-1.local. was not kept: cannot open /cfg/update-history.jsonl: Permission denied')
  })
})

// Events as the host stores them.
const ev = (time, kind, host, fields = {}) => ({
  time: `2026-12-30T10:${time}.000Z`, event: kind, run: 'R1', transfer: `R1/${host}`, name: `Amp ${host}`, host: `${host}.local.`,
  ip: '10.0.0.1', serial: `S-${host}`, model: 'SRc 4', model_id: '100', versionBefore: '1.3.0', file: '/fw/K-1.4.0.bin', versionSent: '1.4.0',
  ...fields,
})

describe('the history export table', () => {
  it('one row per transfer with its check; a skip and an unfinished transfer have rows of their own', () => {
    const events = [
      ev('00:00', 'started', 'a'),
      ev('00:01', 'started', 'b'),
      ev('00:02', 'started', 'c'),
      ev('00:03', 'ended', 'a', { outcome: 'success' }),
      ev('00:04', 'ended', 'b', { outcome: 'failed', detail: 'request failed with status code 500: busy' }),
      ev('00:05', 'ended', 'd', { outcome: 'skipped', detail: 'in ip conflict', transfer: undefined, versionBefore: undefined, file: undefined, versionSent: undefined }),
      ev('00:06', 'check', 'a', { outcome: 'mismatch', reported: '1.3.0' }),
      // It reported again, now with the version sent: the last word counts.
      ev('00:07', 'check', 'a', { outcome: 'confirmed', reported: '1.4.0' }),
    ]
    const rows = historyRows(events).map((r) => Object.fromEntries(HISTORY_COLUMNS.map((c, i) => [c, r[i]])))
    expect(rows.map((r) => [r.host, r['started (UTC)'], r['ended (UTC)'], r.outcome, r.detail, r.check, r['reported version'], r['checked (UTC)']])).toEqual([
      ['a.local.', '2026-12-30T10:00:00Z', '2026-12-30T10:00:03Z', 'succeeded', '', 'confirmed', '1.4.0', '2026-12-30T10:00:07Z'],
      ['b.local.', '2026-12-30T10:00:01Z', '2026-12-30T10:00:04Z', 'failed', 'request failed with status code 500: busy', '', '', ''],
      ['c.local.', '2026-12-30T10:00:02Z', '', 'unfinished', '', '', '', ''],
      ['d.local.', '', '2026-12-30T10:00:05Z', 'skipped', 'in ip conflict', '', '', ''],
    ])
    expect(rows[0]).toMatchObject({ run: 'R1', name: 'Amp a', ip: '10.0.0.1', serial: 'S-a', model: 'SRc 4', 'model id': '100',
      'version before': '1.3.0', file: '/fw/K-1.4.0.bin', 'version sent': '1.4.0' })
  })

  it('a check whose transfer lies before the span still gets its row', () => {
    const rows = historyRows([ev('00:06', 'check', 'a', { outcome: 'no answer' })])
    expect(rows).toHaveLength(1)
    expect(rows[0].slice(12, 15)).toEqual(['', '', 'no answer'])
  })

  it('is written by the inventory\'s CSV rules: quoting and formulas made text', () => {
    const text = historyCsv([ev('00:00', 'ended', 'a', { name: '=HYPERLINK("x")', outcome: 'failed', detail: 'a, "b"\nc' })])
    const [header, row] = text.split('\r\n')
    expect(header).toBe(HISTORY_COLUMNS.join(','))
    expect(row).toContain(',"\'=HYPERLINK(""x"")",')
    expect(row).toContain(',"a, ""b""\nc",')
    expect(text.endsWith('\r\n')).toBe(true)
  })
})

describe('the update view', () => {
  async function mountWith(devices) {
    const { pinia, store } = freshStore({ devices })
    const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update', attachTo: document.body })
    await flushPromises()
    return { wrapper, store }
  }
  const lastOf = (wrapper, host) => wrapper.find(`tr[data-host="${host}"] [data-test="history-last"]`)

  it('a row shows its device\'s last update from the history of earlier runs; a click shows its latest 20 events', async () => {
    // An earlier run of the application kept these; amp "b" is the same device under a new host name.
    fake.history = [
      ...Array.from({ length: 12 }, (_, i) => [
        ev(`${String(i).padStart(2, '0')}:00`, 'started', 'a', { run: `R${i}`, transfer: `R${i}/a` }),
        ev(`${String(i).padStart(2, '0')}:30`, 'ended', 'a', { run: `R${i}`, transfer: `R${i}/a`, outcome: 'failed', detail: `refused ${i}` }),
      ]).flat(),
      ev('20:00', 'ended', 'b', { outcome: 'success', serial: 'S-b', host: 'b-old.local.' }),
      ev('21:00', 'check', 'b', { outcome: 'mismatch', reported: '1.3.0', serial: 'S-b', host: 'b-old.local.' }),
    ]
    const { wrapper } = await mountWith([
      device({ name: 'Amp a', host: 'a.local.', serial: 'S-a' }),
      device({ name: 'Amp b', host: 'b.local.', serial: 'S-b' }),
      device({ name: 'Amp c', host: 'c.local.', serial: 'S-c' }),
    ])
    expect(lastOf(wrapper, 'a.local.').text()).toBe('failed 12-30 10:11')
    expect(lastOf(wrapper, 'a.local.').attributes('title')).toBe('last update failed, 2026-12-30T10:11:30Z: click for the update history of Amp a')
    expect(lastOf(wrapper, 'b.local.').text()).toBe('mismatch 12-30 10:21')
    expect(lastOf(wrapper, 'c.local.').exists()).toBe(false)
    expect(wrapper.find('[data-test="history-panel"]').exists()).toBe(false)

    await lastOf(wrapper, 'a.local.').trigger('click')
    await flushPromises()
    const panel = wrapper.find('[data-test="history-panel"]')
    expect(panel.text()).toContain('update history of Amp a')
    const rows = panel.findAll('[data-test="history-event"]')
    expect(rows).toHaveLength(20)
    expect(rows[0].findAll('td').map((td) => td.text())).toEqual(['2026-12-30T10:11:30Z', 'failed', '1.3.0 → 1.4.0', 'refused 11', 'R11'])
    expect(rows[1].findAll('td').map((td) => td.text())[1]).toBe('transfer of 1.4.0 started')
    await panel.find('[data-test="history-close"]').trigger('click')
    expect(wrapper.find('[data-test="history-panel"]').exists()).toBe(false)

    await lastOf(wrapper, 'b.local.').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('[data-test="history-event"]').map((r) => r.findAll('td')[1].text()))
      .toEqual(['mismatch: reports 1.3.0', 'succeeded'])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(wrapper.find('[data-test="history-panel"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('a history the host cannot read is said in the log and in the panel; the rows go on without it', async () => {
    fake.history = [ev('00:00', 'ended', 'a', { outcome: 'success' })]
    fake.fail('invoke:plugin:history|latest', 'cannot read /cfg/update-history.jsonl: Permission denied')
    fake.fail('invoke:plugin:history|device', 'cannot read /cfg/update-history.jsonl: Permission denied')
    const { wrapper } = await mountWith([device({ name: 'Amp a', host: 'a.local.', serial: 'S-a' })])
    expect(fake.logged('error')).toContain('update history: cannot read it: cannot read /cfg/update-history.jsonl: Permission denied')
    expect(lastOf(wrapper, 'a.local.').exists()).toBe(false)
    expect(wrapper.find('tr[data-host="a.local."]').exists()).toBe(true)
    historyState.shown = { name: 'Amp a', serial: 'S-a', host: 'a.local.' }
    await flushPromises()
    expect(wrapper.find('[data-test="history-failure"]').text())
      .toBe('cannot read the history: cannot read /cfg/update-history.jsonl: Permission denied')
    wrapper.unmount()
  })

  it('"export history" saves the chosen span through the save dialog and says where it went', async () => {
    const now = Date.now()
    const recent = (s) => new Date(now - s * 1000).toISOString()
    fake.history = [
      { ...ev('00:00', 'started', 'a', { run: 'OLD' }), time: '2020-01-01T00:00:00.000Z' },
      { ...ev('00:00', 'ended', 'a', { run: 'OLD', outcome: 'success' }), time: '2020-01-01T00:01:00.000Z' },
      { ...ev('00:00', 'started', 'a', { run: 'NEW', transfer: 'NEW/a' }), time: recent(3) },
      { ...ev('00:00', 'ended', 'a', { run: 'NEW', transfer: 'NEW/a', outcome: 'failed', detail: 'x' }), time: recent(2) },
    ]
    fake.handle('plugin:export|save_csv', (args) => `/home/tech/${args.defaultName}`)
    const { wrapper } = await mountWith([device({ name: 'Amp a', host: 'a.local.', serial: 'S-a' })])
    const saves = () => fake.invokes.filter((i) => i.cmd === 'plugin:export|save_csv').map((i) => i.args)
    for (const [span, runs] of [['all', ['OLD', 'NEW']], ['run', ['NEW']], ['today', ['NEW']]]) {
      await wrapper.find('[data-test="export-history"]').trigger('click')
      await wrapper.find(`[data-test="history-span-${span}"]`).trigger('click')
      await flushPromises()
      const args = saves().at(-1)
      expect(args.kind).toBe('history')
      expect(args.defaultName).toMatch(new RegExp(`^ve-luna-update-history-${span}-\\d{8}-\\d{6}\\.csv$`))
      const [header, ...lines] = args.text.split('\r\n').filter(Boolean)
      expect(header).toBe('\uFEFF' + HISTORY_COLUMNS.join(','))
      expect(lines.map((l) => l.split(',')[0])).toEqual(runs)
      expect(wrapper.find('[data-test="export-note"]').text()).toBe(`saved to /home/tech/${args.defaultName}`)
      expect(wrapper.find('[data-test="history-spans"]').exists()).toBe(false)
    }
    expect(fake.logged('info').filter((m) => m.startsWith('update history exported'))).toHaveLength(3)
    // A history the host cannot read is not saved as an empty report.
    fake.fail('invoke:plugin:history|span', 'cannot read /cfg/update-history.jsonl: Permission denied')
    await wrapper.find('[data-test="export-history"]').trigger('click')
    await wrapper.find('[data-test="history-span-all"]').trigger('click')
    await flushPromises()
    expect(saves()).toHaveLength(3)
    expect(wrapper.find('[data-test="export-note"]').text()).toBe('export failed: cannot read /cfg/update-history.jsonl: Permission denied')
    expect(fake.logged('error')).toContain('update history export failed: cannot read /cfg/update-history.jsonl: Permission denied')
    // The inventory's own export is unchanged by it.
    await wrapper.find('[data-test="export"]').trigger('click')
    await flushPromises()
    expect(saves().at(-1).kind).toBeUndefined()
    wrapper.unmount()
  })
})
