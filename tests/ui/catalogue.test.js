import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake, fs, RESOURCE_DIR } from './fakeHost.js'
import { FirmwareCatalogue, READ_AHEAD, firmwarePrefixes, isCanonicalVersion } from '../../ui/firmware/FirmwareCatalogue.js'

const DIR = `${RESOURCE_DIR}/resources/firmware`

async function build(files) {
  fake.files({ resources: { firmware: files } })
  return FirmwareCatalogue.create()
}

const held = (cat) => Object.fromEntries([...cat.firmwareEntries].map(([id, e]) => [id, e.version]))

beforeEach(() => fake.reset())

describe('building the catalogue', () => {
  // [files in the folder, software id -> version held, warnings]
  it.each([
    ['KestrelConnect-1.4.0.bin', { 1: '1.4.0' }, []],
    ['KestrelWX2-1.4.0.bin', { 10001: '1.4.0' }, []],
    ['VantorWX2-2.0.0-rc.1.bin', { 10023: '2.0.0-rc.1' }, []],
    ['Quorra2.1.0.bin', { 11: '2.1.0' }, []],
    ['Lumen Audio3.0.0.bin', { 12: '3.0.0' }, []],
    ['Quorra-2.1.0.bin', {}, ['Invalid firmware version: Quorra-2.1.0.bin']],
    ['KestrelConnect-1.4.0.BIN', {}, ['Invalid extension: KestrelConnect-1.4.0.BIN', 'Invalid firmware version: KestrelConnect-1.4.0.BIN']],
    ['kestrelconnect-1.4.0.bin', {}, []],
    ['notes.txt', {}, []],
    ...['KestrelConnect-v1.4.0.bin', 'KestrelConnect-1.4.bin', 'KestrelConnect-01.4.0.bin',
      'KestrelConnect-1.4.0+b7.bin', 'KestrelConnect-.bin', 'KestrelConnect- 1.4.0.bin', 'KestrelConnect-1.4.0-01.bin']
      .map((name) => [name, {}, [`Invalid firmware version: ${name}`]]),
  ])('%s', async (name, versions, warnings) => {
    const cat = await build({ [name]: 'x' })
    expect(held(cat)).toEqual(versions)
    expect(fake.logged('warn')).toEqual(warnings)
  })

  it.each([
    [['KestrelConnect-1.4.0-rc.1.bin', 'KestrelConnect-1.4.0.bin'], '1.4.0'],
    [['KestrelConnect-1.4.0.bin', 'KestrelConnect-1.4.0-rc.1.bin'], '1.4.0'],
    [['KestrelConnect-1.9.0.bin', 'KestrelConnect-1.10.0.bin'], '1.10.0'],
    [['KestrelConnect-1.10.0.bin', 'KestrelConnect-1.9.0.bin'], '1.10.0'],
    [['KestrelConnect-1.0.0-rc.2.bin', 'KestrelConnect-1.0.0-rc.10.bin', 'KestrelConnect-1.0.0-beta.bin'], '1.0.0-rc.10'],
  ])('of %j the newest, %s, wins whatever the order', async (names, version) => {
    const cat = await build(Object.fromEntries(names.map((n) => [n, 'x'])))
    expect(held(cat)).toEqual({ 1: version })
  })

  it('keeps the path, name and byte length of the chosen file; logs adding and updating', async () => {
    const cat = await build({ 'KestrelConnect-1.0.0.bin': new Uint8Array(3), 'KestrelConnect-1.2.0.bin': new Uint8Array(4096), 'KestrelConnect-1.1.0.bin': 'zz' })
    expect(cat.firmwareEntries.get(1)).toEqual({
      file: { path: `${DIR}/KestrelConnect-1.2.0.bin`, name: 'KestrelConnect-1.2.0.bin' },
      version: '1.2.0',
      file_size: 4096,
    })
    expect(fake.logged('debug')).toEqual(['Adding firmware entry for SWID, 1', 'Updating firmware entry for SWID, 1'])
  })

  it('ignores files in sub-folders', async () => {
    const cat = await build({ old: { 'KestrelConnect-9.0.0.bin': 'x' }, 'MarlowQX-1.0.0.bin': 'x' })
    expect(held(cat)).toEqual({ 10: '1.0.0' })
  })

  it('lists "resources/firmware" under the resource directory, sub-folders included', async () => {
    const readDir = vi.spyOn(fs, 'readDir')
    await build({})
    expect(readDir).toHaveBeenCalledWith('resources/firmware', { dir: 17, recursive: true })
    readDir.mockRestore()
  })

  it('an unreadable file is skipped with a warning and the rest stays', async () => {
    fake.fail(`readFile:${DIR}/KestrelConnect-1.5.0.bin`, 'Permission denied (os error 13)')
    const cat = await build({
      'KestrelConnect-1.4.0.bin': 'x',
      'KestrelConnect-1.5.0.bin': 'x',
      'MarlowQX-1.0.0.bin': 'x',
      'HarrowRTA-2.0.0.bin': { 'looks-like-a-file': 'x' }, // a folder named like firmware
    })
    expect(held(cat)).toEqual({ 1: '1.4.0', 10: '1.0.0' })
    expect(fake.logged('warn')).toEqual([
      `Cannot read firmware file ${DIR}/KestrelConnect-1.5.0.bin: Permission denied (os error 13)`,
      `Cannot read firmware file ${DIR}/HarrowRTA-2.0.0.bin: Is a directory (os error 21)`,
    ])
  })

  it.each([
    ['join', 'bad join'],
    ['readDir', 'No such file or directory (os error 2)'],
  ])('a failing %s gives an empty catalogue and a console message', async (op, err) => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.fail(op, err)
    const cat = await build({ 'KestrelConnect-1.4.0.bin': 'x' })
    expect(cat.firmwareEntries.size).toBe(0)
    expect(spy).toHaveBeenCalledWith('Error joining paths:', err)
    expect(fake.logs).toEqual([])
    spy.mockRestore()
  })

  it('a listing entry without a name is skipped', async () => {
    const cat = await FirmwareCatalogue.createFromFiles([{ path: '/x', name: null }, { path: '/y' }])
    expect(cat.firmwareEntries.size).toBe(0)
  })
})

// The host answers file reads newest first, as a busy host may, while the catalogue has
// several out at once; `most` is how many were out at the same time.
async function buildWithReadsOutOfOrder(files) {
  fake.files({ resources: { firmware: files } })
  const read = fs.readFile
  const waiting = []
  const seen = { paths: [], most: 0 }
  const spy = vi.spyOn(fs, 'readFile').mockImplementation((p, options) => {
    seen.paths.push(p.slice(DIR.length + 1))
    return new Promise((resolve, reject) => {
      waiting.push(() => read(p, options).then(resolve, reject))
      seen.most = Math.max(seen.most, waiting.length)
    })
  })
  let done = false
  const building = FirmwareCatalogue.create().finally(() => { done = true })
  while (!done) {
    await new Promise((resolve) => setTimeout(resolve, 0)) // the walk runs until it waits
    waiting.pop()?.()
  }
  spy.mockRestore()
  return { cat: await building, ...seen }
}

describe('building with several reads out at once', () => {
  const K = (v) => `KestrelConnect-${v}.bin`
  const M = (v) => `MarlowQX-${v}.bin`
  const cannot = (name) => `Cannot read firmware file ${DIR}/${name}: Permission denied (os error 13)`
  // [files in listing order (size in bytes), unreadable, held, every log line in order, files read]
  it.each([
    ['a newer unreadable file leaves an older later one to be added',
      { [K('1.5.0')]: 1, [K('1.4.0')]: 2 }, [K('1.5.0')],
      { 1: ['1.4.0', 2] },
      [['debug', 'Adding firmware entry for SWID, 1'], ['warn', cannot(K('1.5.0'))], ['debug', 'Adding firmware entry for SWID, 1']],
      [K('1.5.0'), K('1.4.0')]],
    ['after an unreadable update the next newer file updates the held one; older ones are not read',
      { [K('1.4.0')]: 1, [K('1.5.0')]: 2, [K('1.4.5')]: 3, [K('1.3.0')]: 4 }, [K('1.5.0')],
      { 1: ['1.4.5', 3] },
      [['debug', 'Adding firmware entry for SWID, 1'], ['debug', 'Updating firmware entry for SWID, 1'],
        ['warn', cannot(K('1.5.0'))], ['debug', 'Updating firmware entry for SWID, 1']],
      [K('1.4.0'), K('1.5.0'), K('1.4.5')]],
    ['two software IDs interleaved, with warnings between them',
      { [M('1.0.0')]: 1, 'KestrelConnect-1.0.0.BIN': 2, [K('2.0.0')]: 3, [M('0.9.0')]: 4, [M('1.1.0')]: 5, [K('1.9.0')]: 6 }, [],
      { 10: ['1.1.0', 5], 1: ['2.0.0', 3] },
      [['debug', 'Adding firmware entry for SWID, 10'], ['warn', 'Invalid extension: KestrelConnect-1.0.0.BIN'],
        ['warn', 'Invalid firmware version: KestrelConnect-1.0.0.BIN'], ['debug', 'Adding firmware entry for SWID, 1'],
        ['debug', 'Updating firmware entry for SWID, 10']],
      [M('1.0.0'), K('2.0.0'), M('1.1.0')]],
  ])('%s', async (_, files, unreadable, expected, logs, reads) => {
    for (const name of unreadable) fake.fail(`readFile:${DIR}/${name}`, 'Permission denied (os error 13)')
    const { cat, paths } = await buildWithReadsOutOfOrder(files)
    expect(Object.fromEntries([...cat.firmwareEntries].map(([id, e]) => [id, [e.version, e.file_size]]))).toEqual(expected)
    expect(fake.logs.map((r) => [r.level, r.message])).toEqual(logs)
    expect(paths.sort()).toEqual(reads.sort())
  })

  it('keeps a bounded number of reads out, and each file is read once', async () => {
    const files = Object.fromEntries(Array.from({ length: 3 * READ_AHEAD }, (_, i) => [`KestrelConnect-1.${i}.0.bin`, i + 1]))
    const { cat, paths, most } = await buildWithReadsOutOfOrder(files)
    expect(cat.firmwareEntries.get(1)).toMatchObject({ version: `1.${3 * READ_AHEAD - 1}.0`, file_size: 3 * READ_AHEAD })
    expect(new Set(paths).size).toBe(paths.length)
    expect(paths.length).toBe(3 * READ_AHEAD)
    expect(most).toBeGreaterThan(1)
    expect(most).toBeLessThanOrEqual(READ_AHEAD)
  })
})

describe('firmwarePrefixes', () => {
  it('holds the shipped table, and no prefix begins with another', () => {
    expect(Object.keys(firmwarePrefixes).map(Number)).toEqual([1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 40, 10001, 10023])
    expect(firmwarePrefixes[12]).toBe('Lumen Audio')
    expect(firmwarePrefixes[20]).toBe('GTR-QNA-')
    const all = Object.values(firmwarePrefixes)
    for (const a of all) for (const b of all) if (a !== b) expect(a.startsWith(b), `${a} / ${b}`).toBe(false)
  })
})

describe('getValidVersion', () => {
  it.each([
    ['KestrelConnect-1.4.0.bin', 'KestrelConnect-', '1.4.0', []],
    ['KestrelConnect-1.4.0.bin', 'MarlowQX-', null, ['Invalid prefix: path=KestrelConnect-1.4.0.bin, prefix=MarlowQX-']],
    ['KestrelConnect-1.4.0.img', 'KestrelConnect-', null, ['Invalid extension: KestrelConnect-1.4.0.img']],
    ['KestrelConnect-1.4.0.bin.bak', 'KestrelConnect-', null, ['Invalid extension: KestrelConnect-1.4.0.bin.bak']],
  ])('%s with %s', (name, prefix, version, warnings) => {
    expect(FirmwareCatalogue.getValidVersion(name, prefix)).toBe(version)
    expect(fake.logged('warn')).toEqual(warnings)
  })
})

describe('isCanonicalVersion', () => {
  it.each([
    ['1.4.0', true], ['0.0.0', true], ['1.4.0-rc.1', true], ['1.0.0-alpha-1.x.7', true],
    ['9007199254740991.0.0', true], ['9007199254740992.0.0', false],
    ['v1.4.0', false], [' 1.4.0', false], ['1.4.0 ', false], ['1.4.0+b7', false],
    ['01.4.0', false], ['1.4.0-01', false], ['1.4', false], ['', false], ['1.4.0-', false],
    [`1.0.0-${'a'.repeat(251)}`, false], [`1.0.0-${'a'.repeat(250)}`, true],
    [undefined, false],
  ])('%s -> %s', (text, ok) => expect(isCanonicalVersion(text)).toBe(ok))
})

describe('choosing firmware for a device', () => {
  let cat
  beforeEach(async () => {
    cat = await build({ 'KestrelConnect-1.4.0.bin': 'x' })
    fake.logs = []
  })

  // [software id, device version, version offered or null, warned?]
  it.each([
    [1, '1.3.0', '1.4.0', false],
    [1, '1.4.0-rc.2', '1.4.0', false],
    [1, '1.4.0', null, false],
    [1, '2.0.0', null, false],
    [1, '', '1.4.0', true],
    [1, 'v1.5.0', '1.4.0', true],
    [1, '1.5.0+b1', '1.4.0', true],
    [7, '', null, true],
    [7, '1.0.0', null, false],
    [-1, '', null, true],
  ])('software id %s at %j', (id, version, offered, warned) => {
    expect(cat.getAvailableUpdate(id, version)?.version ?? null).toBe(offered)
    expect(cat.hasNewFirmware(id, version)).toBe(offered !== null)
    expect(fake.logged('warn')).toEqual(warned ? Array(2).fill(`Invalid semver "${version}" - returning latest firmware`) : [])
  })

  it('an empty catalogue still warns for a version that is not canonical', () => {
    const empty = new FirmwareCatalogue()
    expect(empty.getAvailableUpdate(1, 'x')).toBe(null)
    expect(fake.logged('warn')).toEqual(['Invalid semver "x" - returning latest firmware'])
  })
})
