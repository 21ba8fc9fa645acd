import { describe, it, expect, beforeEach, vi } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake, app } from './fakeHost.js'
import { useAppStore } from '../../ui/stores/app.js'

const FW = { resources: { firmware: { 'KestrelConnect-1.4.0.bin': 'abcd' } } }

function entry({ label = 'amp', host, addresses = ['10.0.0.1'], port = 80, ...properties } = {}) {
  return {
    name: `${label}._tesconnect._tcp.local.`,
    host: host ?? `${label}.local.`,
    port,
    addresses,
    properties,
  }
}

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

async function storeWithCatalogue(tree = FW) {
  fake.files(tree)
  const store = useAppStore()
  store.initialize()
  await vi.waitFor(() => expect(fake.logged('info')).toContain('Starting MDNS browse'))
  return store
}

beforeEach(() => {
  fake.reset()
  setActivePinia(createPinia())
})

describe('a fresh record from one report', () => {
  // [what, TXT properties and entry overrides, expected fields]
  const cases = [
    ['vendor 10001 moves to software id', { vendor_id: '10001', software_id: '5' }, { vendor_id: 1, software_id: 10001 }],
    ['vendor 40 becomes 1', { vendor_id: '40', software_id: '7' }, { vendor_id: 1, software_id: 7 }],
    ['no vendor id: software id modulo 1000', { software_id: '2037' }, { vendor_id: 37, software_id: 2037 }],
    ['vendor 0 uses the software id', { vendor_id: '0', software_id: '10023' }, { vendor_id: 23 }],
    ['vendor not a number uses the software id', { vendor_id: 'acme', software_id: '10023' }, { vendor_id: 23 }],
    ['negative vendor keeps the sign of software id', { vendor_id: '-3', software_id: '-2037' }, { vendor_id: -37 }],
    ['neither id', {}, { vendor_id: -1, software_id: -1, model_id: -1 }],
    ['software id not a number', { vendor_id: '0', software_id: 'x' }, { vendor_id: NaN, software_id: NaN }],
    ['numerals with space, sign, fraction, exponent', { model_id: ' 42 ', software_id: '1e3', vendor_id: '+37.0' }, { model_id: 42, software_id: 1000, vendor_id: 37 }],
    ['empty and partly numeric values', { model_id: '', software_id: '12abc', vendor_id: '37' }, { model_id: -1, software_id: NaN }],
    ['long model name shortened', { model: 'Solaridge Connect 4x700' }, { model: 'SRc4x700' }],
    ['bare model prefix kept', { model: 'Solaridge Connect' }, { model: 'Solaridge Connect' }],
    ['vendor from manufacturer', { manufacturer: 'Tessaly' }, { vendor: 'Tessaly' }],
    ['vendor kept over manufacturer', { vendor: 'V', manufacturer: 'M' }, { vendor: 'V' }],
    ['texts under their own keys', { serial: 'S1', device_class: 'amp', device_type: 'T', api_version: '2', firmware_version: '1.0.0' },
      { serial: 'S1', device_class: 'amp', device_type: 'T', api_version: '2', firmwareVersion: '1.0.0' }],
    ['keys are case-sensitive', { Serial: 'S1', MODEL: 'x' }, { serial: '', model: '' }],
    ['host loses its first .local.', { host: 'amp-17.local.' }, { id: 'amp-17', host: 'amp-17.local.' }],
    ['host without .local. is the id', { host: 'amp-17' }, { id: 'amp-17' }],
    ['only the first .local. goes', { host: 'a.local.b.local.' }, { id: 'ab.local.' }],
    ['name before ._tesconnect', { label: 'Stage Left' }, { name: 'Stage Left', service: 'Stage Left._tesconnect._tcp.local.' }],
    ['no address: no ip', { addresses: [] }, { ip: undefined }],
  ]

  it.each(cases)('%s', async (_what, input, expected) => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry(input))
    const [record] = store.devices
    for (const [key, value] of Object.entries(expected)) expect(record[key], key).toEqual(value)
    expect(record).toMatchObject({ hasIPConflict: false, update: null, updateFirmwareVersion: '' })
  })

  it('a name without the service type is kept whole', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry({ ...entry(), name: 'odd-name' })
    expect(store.devices[0].name).toBe('odd-name')
  })

  it('several addresses: warns with all of them, takes the first', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ host: 'amp-2.local.', addresses: ['10.0.0.2', 'fe80::1%2'] }))
    expect(store.devices[0].ip).toBe('10.0.0.2')
    expect(fake.logged('warn')).toContain('Device with id amp-2 reports more than on IP address: ["10.0.0.2","fe80::1%2"]')
    expect(fake.logged('info')).toContain('Found device: (name) amp._tesconnect._tcp.local. (host) amp-2.local.')
  })

  it('newer firmware in the catalogue is offered; a version that does not compare gets none', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'old', software_id: '1', vendor_id: '37', firmware_version: '1.3.0' }))
    await store.addMdnsEntry(entry({ label: 'new', software_id: '1', vendor_id: '37', firmware_version: '1.4.0' }))
    await store.addMdnsEntry(entry({ label: 'junk', software_id: '9', vendor_id: '37', firmware_version: 'junk' }))
    expect(store.devices.map((d) => [d.hasNewFirmware, d.updateFirmwareVersion]))
      .toEqual([[true, '1.4.0'], [false, ''], [false, '']])
  })

  it('vendorDevices holds only the maker\'s records, in list order', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', software_id: '2037', addresses: ['10.0.0.1'] }))
    await store.addMdnsEntry(entry({ label: 'b', vendor_id: '12', addresses: ['10.0.0.2'] }))
    await store.addMdnsEntry(entry({ label: 'c', vendor_id: '37', addresses: ['10.0.0.3'] }))
    expect(store.allDevices.map((d) => d.id)).toEqual(['a', 'b', 'c'])
    expect(store.vendorDevices.map((d) => d.id)).toEqual(['a', 'c'])
  })
})

describe('initialize', () => {
  it('builds the catalogue and fetches the version before it subscribes, then browses', async () => {
    const browse = deferred()
    fake.handle('mdns_browse', () => browse.promise)
    const store = await storeWithCatalogue()
    expect(store.firmwareHelper.getAvailableUpdate(1, '1.0.0').version).toBe('1.4.0')
    expect(store.appVersion).toBe('2026.24.0+27278842238')
    expect(fake.listeners.map((l) => [l.event, l.target])).toEqual(
      [['MDNS_SCAN_ADD', 'main'], ['MDNS_SCAN_REMOVE', 'main'], ['MDNS_SCAN_INTERFACE', 'main']])
    expect(fake.invokes.find((c) => c.cmd === 'mdns_browse').args).toEqual({ window: 'main' })
    expect(fake.logged('info')).toEqual(['AppStore: initializing', 'registering MDNS listeners', 'Starting MDNS browse'])

    fake.emit('MDNS_SCAN_ADD', entry({ label: 'x' }))
    await vi.waitFor(() => expect(store.devices).toHaveLength(1))
    fake.emit('MDNS_SCAN_REMOVE', 'x._tesconnect._tcp.local.')
    expect(store.devices).toHaveLength(0)

    browse.resolve(null)
    await vi.waitFor(() => expect(fake.logged('info')).toContain('MDNS browse started'))
  })

  it('subscribes only once the catalogue is built and the version is known', async () => {
    fake.files(FW)
    const version = deferred()
    const spy = vi.spyOn(app, 'getVersion').mockReturnValue(version.promise)
    const store = useAppStore()
    const running = store.initialize()
    await vi.waitFor(() => expect(spy).toHaveBeenCalled())
    expect(store.firmwareHelper).not.toBe(null)
    expect(fake.listeners).toHaveLength(0)
    version.resolve('9.9.9')
    await vi.waitFor(() => expect(fake.listeners).toHaveLength(3))
    expect(store.appVersion).toBe('9.9.9')
    spy.mockRestore()
    void running
  })

  // The list is fetched beside the start, whether it answers late, fails or never answers.
  it.each([
    ['never answers', () => new Promise(() => {}), [], []],
    ['fails', () => Promise.reject('no list'), [], ['Error reading the devices added by address: no list']],
    ['answers', () => Promise.resolve(['198.51.100.20']), ['198.51.100.20'], []],
  ])('discovery starts at once while the by-address list %s', async (_, answer, addresses, errors) => {
    fake.handle('manual_devices_list', answer)
    const store = await storeWithCatalogue()
    expect(fake.invokes.map((c) => c.cmd)).toContain('mdns_browse')
    expect(fake.invokes.findIndex((c) => c.cmd === 'manual_devices_list')).toBeLessThan(
      fake.invokes.findIndex((c) => c.cmd === 'mdns_browse'))
    await vi.waitFor(() => expect(store.manualAddresses).toEqual(addresses))
    expect(fake.logged('error')).toEqual(errors)
  })

  it('a failed subscription is logged and discovery still starts', async () => {
    fake.fail('listen:MDNS_SCAN_REMOVE', 'listen refused')
    await storeWithCatalogue()
    expect(fake.logged('error')).toEqual(['Error registering MDNS_SCAN_ADD listener listen refused'])
    expect(fake.invokes.some((c) => c.cmd === 'mdns_browse')).toBe(true)
  })

  it('a failed browse is logged with the command name in quotes', async () => {
    fake.files(FW)
    fake.handle('mdns_browse', () => Promise.reject('Failed to browse'))
    const store = useAppStore()
    await store.initialize()
    expect(fake.logged('error')).toEqual(['Error invoking "mdns_browse": Failed to browse'])
    expect(fake.logged('info')).not.toContain('MDNS browse started')
  })

  it('a failed version request stops before subscribing or browsing', async () => {
    fake.files(FW)
    fake.fail('getVersion', 'no version')
    const store = useAppStore()
    await expect(store.initialize()).rejects.toBe('no version')
    expect(store.appVersion).toBe('')
    expect(fake.listeners).toHaveLength(0)
    expect(fake.invokes.some((c) => c.cmd === 'mdns_browse')).toBe(false)
  })

  it('a missing firmware folder gives an empty catalogue and discovery goes on', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = await storeWithCatalogue({})
    expect(spy.mock.calls[0][0]).toBe('Error joining paths:')
    await store.addMdnsEntry(entry({ software_id: '1', firmware_version: '1.0.0' }))
    expect(store.devices[0].hasNewFirmware).toBe(false)
    spy.mockRestore()
  })
})

describe('merging a report into a known record', () => {
  it('matches by serial, takes non-empty texts and numbers other than 0, keeps the rest', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', port: 80, serial: 'S1', model: 'M', model_id: '5', vendor_id: '37', software_id: '1', firmware_version: '1.3.0', api_version: '1' }))
    const before = { ...store.devices[0] }
    store.devices[0].hasIPConflict = true // a merge never touches the mark while ip stays
    await store.addMdnsEntry(entry({ label: 'b', host: 'other.local.', port: 81, serial: 'S1', software_id: '0', vendor_id: 'x', firmware_version: '1.4.0' }))

    expect(store.devices).toHaveLength(1)
    const r = store.devices[0]
    expect(fake.logged('info')).toContain('Update Device: a')
    expect(r).toMatchObject({
      id: 'a', service: before.service, port: 80, hasIPConflict: true,
      name: 'b', host: 'other.local.', serial: 'S1', firmwareVersion: '1.4.0',
      model: 'M', api_version: '1', software_id: 1, vendor_id: 37,
      model_id: -1, // absent in the new report: -1 replaces a number
      hasNewFirmware: false, updateFirmwareVersion: '', // always the fresh offer
    })
  })

  it('matches by host when the serial differs, and an absent address keeps the known one', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', serial: 'S1', addresses: ['10.0.0.5'] }))
    await store.addMdnsEntry(entry({ label: 'a', serial: 'S2', addresses: [] }))
    expect(store.devices).toHaveLength(1)
    expect(store.devices[0]).toMatchObject({ serial: 'S2', ip: '10.0.0.5' })
  })

  it('two devices without a serial number and with different hosts stay two records', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', addresses: ['10.0.0.1'] }))
    await store.addMdnsEntry(entry({ label: 'b', addresses: ['10.0.0.2'] }))
    expect(store.devices.map((d) => d.id)).toEqual(['a', 'b'])
  })

  it.each([
    ['complete', { updating: false, complete: true, result: '', success: true }, null],
    ['running', { updating: true, complete: false, result: '', progress: 40 }, { updating: true, complete: false, result: '', progress: 40 }],
  ])('a %s update on a re-announcement', async (_what, update, after) => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry())
    store.devices[0].update = update
    await store.addMdnsEntry(entry())
    expect(store.devices[0].update).toEqual(after)
  })

  it('lastSeen moves on with every merge', async () => {
    const store = await storeWithCatalogue()
    vi.spyOn(Date, 'now').mockReturnValue(1000)
    await store.addMdnsEntry(entry())
    Date.now.mockReturnValue(2000)
    await store.addMdnsEntry(entry())
    expect(store.devices[0].lastSeen).toBe(2000)
    Date.now.mockRestore()
  })
})

describe('IP conflicts', () => {
  const ids = (store) => store.devices.map((d) => [d.id, d.hasIPConflict])

  it('are set on add and cleared when one of exactly two goes', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', addresses: ['10.0.0.9'] }))
    await store.addMdnsEntry(entry({ label: 'b', addresses: ['10.0.0.8'] }))
    await store.addMdnsEntry(entry({ label: 'c', addresses: ['10.0.0.9'] }))
    expect(ids(store)).toEqual([['a', true], ['b', false], ['c', true]])

    store.removeId('a._tesconnect._tcp.local.')
    expect(ids(store)).toEqual([['b', false], ['c', false]])
    expect(fake.logged('info').slice(-2)).toEqual(['Conflict resolved on ip: 10.0.0.9', 'Remove Device: a'])
  })

  it('stay while three or more share an address', async () => {
    const store = await storeWithCatalogue()
    for (const label of ['a', 'b', 'c']) await store.addMdnsEntry(entry({ label, addresses: ['10.0.0.9'] }))
    store.removeId('b._tesconnect._tcp.local.')
    expect(ids(store)).toEqual([['a', true], ['c', true]])
    expect(fake.logged('info')).not.toContain('Conflict resolved on ip: 10.0.0.9')
  })

  it('two records without an address are in conflict', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', addresses: [] }))
    await store.addMdnsEntry(entry({ label: 'b', addresses: [] }))
    expect(ids(store)).toEqual([['a', true], ['b', true]])
  })

  it('follow an address changed by a merge', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', addresses: ['10.0.0.9'] }))
    await store.addMdnsEntry(entry({ label: 'b', addresses: ['10.0.0.9'] }))
    await store.addMdnsEntry(entry({ label: 'c', addresses: ['10.0.0.7'] }))
    // The user gives b a new address: the pair at .9 is resolved.
    await store.addMdnsEntry(entry({ label: 'b', addresses: ['10.0.0.8'] }))
    expect(ids(store)).toEqual([['a', false], ['b', false], ['c', false]])
    expect(fake.logged('info')).toContain('Conflict resolved on ip: 10.0.0.9')
    // ...and then moves it onto c's address by mistake.
    await store.addMdnsEntry(entry({ label: 'b', addresses: ['10.0.0.7'] }))
    expect(ids(store)).toEqual([['a', false], ['b', true], ['c', true]])
  })

  it('a record without an address that gains one leaves the other address-less record alone', async () => {
    const store = await storeWithCatalogue()
    await store.addMdnsEntry(entry({ label: 'a', addresses: [] }))
    await store.addMdnsEntry(entry({ label: 'b', addresses: [] }))
    await store.addMdnsEntry(entry({ label: 'a', addresses: ['10.0.0.3'] }))
    expect(ids(store)).toEqual([['a', false], ['b', false]])
    expect(fake.logged('info')).toContain('Conflict resolved on ip: undefined')
  })
})

describe('removal', () => {
  it('removes every record of the instance and keeps the order of the others', async () => {
    const store = await storeWithCatalogue()
    for (const label of ['a', 'b', 'c']) await store.addMdnsEntry(entry({ label, addresses: [`10.0.0.${label.charCodeAt(0)}`] }))
    store.link = 'http://10.0.0.98:80/'
    store.removeId('b._tesconnect._tcp.local.')
    store.removeId('nobody._tesconnect._tcp.local.')
    expect(store.devices.map((d) => d.id)).toEqual(['a', 'c'])
    expect(store.link).toBe('http://10.0.0.98:80/')
    expect(fake.logged('info').filter((m) => m.startsWith('Remove'))).toEqual(['Remove Device: b'])
  })
})

describe('the completion step and the list', () => {
  const g1 = (extra = {}) => entry({ label: 'ctl', device_class: 'amp_g1', vendor_id: '37', ...extra })

  it('a removal while the instance waits in the completion step removes nothing; the record is added after', async () => {
    const store = await storeWithCatalogue()
    const reply = deferred()
    store.websocketQuery = vi.fn(() => reply.promise)
    const adding = store.addMdnsEntry(g1())
    store.removeId('ctl._tesconnect._tcp.local.')
    expect(store.devices).toHaveLength(0)
    reply.resolve('xDEVICE.SERIAL "S9"\nxDEVICE.FIRMWARE "2.0.0"')
    await adding
    expect(store.devices.map((d) => [d.id, d.serial, d.firmwareVersion])).toEqual([['ctl', 'S9', '2.0.0']])
  })

  it('two reports of one new device waiting together give one record and one merge', async () => {
    const store = await storeWithCatalogue()
    const replies = [deferred(), deferred()]
    let n = 0
    store.websocketQuery = vi.fn(() => replies[n++].promise)
    const first = store.addMdnsEntry(g1())
    const second = store.addMdnsEntry(g1({ addresses: ['10.0.0.1'] }))
    replies[1].resolve('xDEVICE.SERIAL "S9"')
    replies[0].resolve('xDEVICE.SERIAL "S9"')
    await Promise.all([first, second])
    expect(store.devices).toHaveLength(1)
    expect(store.devices[0].hasIPConflict).toBe(false)
    expect(fake.logged('info').filter((m) => /^(Add|Update) Device/.test(m))).toEqual(['Add Device: ctl', 'Update Device: ctl'])
  })

  it('a controller that cannot be asked is still listed, with a warning, and asked again next time', async () => {
    const store = await storeWithCatalogue()
    store.websocketQuery = vi.fn()
      .mockRejectedValueOnce(new Error('cannot connect to ws://10.0.0.1:80/ws'))
      .mockResolvedValueOnce('xDEVICE.SERIAL "S9"\nxDEVICE.FIRMWARE "1.5.0"')
    await store.addMdnsEntry(g1())
    expect(store.devices.map((d) => [d.name, d.serial])).toEqual([['ctl', '']])
    expect(fake.logged('warn')).toContain('Status query of ctl failed: cannot connect to ws://10.0.0.1:80/ws')

    await store.addMdnsEntry(g1())
    expect(store.websocketQuery).toHaveBeenCalledTimes(2)
    expect(store.devices).toHaveLength(1)
    // 1.5.0 is old firmware: the name becomes the id.
    expect(store.devices[0]).toMatchObject({ serial: 'S9', firmwareVersion: '1.5.0', name: 'ctl' })
  })

  it('a failing completion step drops the report without a record', async () => {
    const store = await storeWithCatalogue()
    store.fixDevice = vi.fn(() => Promise.reject(new Error('boom')))
    await store.addMdnsEntry(entry())
    expect(store.devices).toHaveLength(0)
  })
})
