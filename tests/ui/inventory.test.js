import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
vi.mock('../../ui/components/reloadPage.js', () => ({ reloadPage: vi.fn() }))
import { fake } from './fakeHost.js'
import { device, freshStore, mountView, flushPromises } from './viewMount.js'
import { csvField, inventoryFileName, inventoryRows, toCsv, utcText } from '../../ui/components/inventory.js'
import UpdatePage from '../../ui/pages/UpdatePage.vue'

beforeEach(() => fake.reset())

const NOW = Date.UTC(2026, 11, 30, 10, 20, 30)
const HEADER = 'name,host,ip,interface,model,model id,software id,serial,firmware,offered version,' +
  'last update,verification,last update time (UTC),exported (UTC)'

describe('CSV fields', () => {
  // [what, value, field as written]
  const cases = [
    ['plain', 'Stage Left', 'Stage Left'],
    ['a comma', 'Rack 1, slot 2', '"Rack 1, slot 2"'],
    ['quotes', 'the "big" one', '"the ""big"" one"'],
    ['a line feed', 'two\nlines', '"two\nlines"'],
    ['a carriage return and line feed', 'two\r\nlines', '"two\r\nlines"'],
    ['a leading =', '=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['a leading +', '+1', "'+1"],
    ['a leading -', '-2+3', "'-2+3"],
    ['a leading @', '@SUM(A1)', "'@SUM(A1)"],
    ['a leading tab', '\t=1', "'\t=1"],
    ['= later on is text', 'a=b', 'a=b'],
    ['missing', undefined, ''],
    ['null', null, ''],
    ['a number', 100, '100'],
    ['not a number', NaN, ''],
    ['spaces kept', ' padded ', ' padded '],
    ['a space before =', ' =1+1', "' =1+1"],
    ['spaces and a tab before +', '  \t+1', "'  \t+1"],
    ['a no-break space before =', '\u00a0=1+1', "'\u00a0=1+1"],
    ['an ideographic space before -', '\u3000-1', "'\u3000-1"],
    ['a zero-width space before =', '\u200b=1', "'\u200b=1"],
    ['a byte order mark and a word joiner before @', '\ufeff\u2060@A1', "'\ufeff\u2060@A1"],
    ['a zero-width joiner before =', '\u200d=1', "'\u200d=1"],
    ['a direction mark before =', '\u200e=1', "'\u200e=1"],
    ['full-width =', '\uff1d1+1', "'\uff1d1+1"],
    ['full-width +', '\uff0b1', "'\uff0b1"],
    ['full-width -', '\uff0d1', "'\uff0d1"],
    ['full-width @', '\uff20SUM(A1)', "'\uff20SUM(A1)"],
    ['a space before full-width =', ' \uff1d1', "' \uff1d1"],
    ['full-width letters are text', '\uff21\uff22', '\uff21\uff22'],
    ['spaces alone', '   ', '   '],
    ['an apostrophe first is text already', "'=1", "'=1"],
    ['= after a visible character is text', 'x =1', 'x =1'],
    ['non-ASCII', 'Bühne Süd', 'Bühne Süd'],
  ]
  it.each(cases)('%s', (what, value, written) => {
    expect(csvField(value)).toBe(written)
  })
})

describe('inventory rows', () => {
  it('writes one CRLF line per device under the header, every field in its column', () => {
    const verifications = new Map([
      ['amp-b.local.', { host: 'amp-b.local.', serial: 'SB', state: 'confirmed', updatedAt: Date.UTC(2026, 11, 30, 9, 0, 0) }],
      ['amp-c.local.', { host: 'amp-c.local.', serial: 'SC', state: 'mismatch', updatedAt: Date.UTC(2026, 11, 30, 9, 5, 0) }],
    ])
    const devices = [
      device({ name: 'Stage "Left", upper', host: 'amp-a.local.', ip: '169.254.1.1', model: 'SRc 4', model_id: 100,
        software_id: 37, serial: 'SA', firmwareVersion: '1.4.0', hasNewFirmware: true, updateFirmwareVersion: '1.5.0' }),
      // Back after a successful update: a new record, the check kept by host name.
      device({ name: 'Stage Right', host: 'amp-b.local.', ip: '169.254.1.2', serial: 'SB', firmwareVersion: '1.5.0' }),
      // Found again under another host name: the check goes by serial.
      device({ name: 'Sub', host: 'amp-c2.local.', ip: '169.254.1.3', serial: 'SC', firmwareVersion: '1.4.0' }),
      device({ name: '=cmd|calc', host: 'amp-d.local.', ip: '169.254.1.4', serial: 'SD', interface: 'eth0 169.254.0.9',
        update: { updating: false, complete: true, success: false, result: 'x', endedAt: Date.UTC(2026, 11, 30, 9, 30, 0) } }),
      device({ name: 'Line\nbreak', host: 'amp-e.local.', ip: '169.254.1.5', serial: 'SE',
        update: { updating: true, complete: false, result: '' } }),
      // What a record may lack: no address yet, no model id, no serial.
      { name: 'Bare', host: 'bare.local.', hasNewFirmware: true, updateFirmwareVersion: '' },
    ]
    const csv = toCsv(inventoryRows(devices, verifications, NOW))
    expect(csv).toBe([
      HEADER,
      '"Stage ""Left"", upper",amp-a.local.,169.254.1.1,,SRc 4,100,37,SA,1.4.0,1.5.0,,,,2026-12-30T10:20:30Z',
      'Stage Right,amp-b.local.,169.254.1.2,,SRc 4,100,37,SB,1.5.0,,succeeded,confirmed,2026-12-30T09:00:00Z,2026-12-30T10:20:30Z',
      'Sub,amp-c2.local.,169.254.1.3,,SRc 4,100,37,SC,1.4.0,,succeeded,mismatch,2026-12-30T09:05:00Z,2026-12-30T10:20:30Z',
      "'=cmd|calc,amp-d.local.,169.254.1.4,eth0 169.254.0.9,SRc 4,100,37,SD,1.0.0,,failed,,2026-12-30T09:30:00Z,2026-12-30T10:20:30Z",
      '"Line\nbreak",amp-e.local.,169.254.1.5,,SRc 4,100,37,SE,1.0.0,,running,,,2026-12-30T10:20:30Z',
      'Bare,bare.local.,,,,,,,,,,,,2026-12-30T10:20:30Z',
      '',
    ].join('\r\n'))
  })

  it('lists interfaces given as records', () => {
    const [row] = inventoryRows([device({ interface: [{ name: 'eth0', address: '10.0.0.2' }, { name: 'wlan0', address: '10.1.0.2' }] })], null, NOW)
    expect(row[3]).toBe('eth0 10.0.0.2; wlan0 10.1.0.2')
  })

  it('names the file by the export time in UTC', () => {
    expect(utcText(NOW)).toBe('2026-12-30T10:20:30Z')
    expect(inventoryFileName(NOW)).toBe('ve-luna-inventory-20261230-102030.csv')
  })
})

describe('the export button', () => {
  async function mountWith(devices) {
    const { pinia, store } = freshStore({ devices })
    const { wrapper } = await mountView(UpdatePage, { pinia, path: '/update' })
    return { wrapper, store }
  }
  const exports = () => fake.invokes.filter((i) => i.cmd === 'plugin:export|save_csv')

  it('hands the listed rows to the host and says where they went', async () => {
    fake.handle('plugin:export|save_csv', () => '/home/tech/site.csv')
    const { wrapper } = await mountWith([device({ name: 'Amp, one' }), device({ name: 'Amp two', vendor_id: 5 })])
    await wrapper.find('[data-test="export"]').trigger('click')
    await flushPromises()
    const [call] = exports()
    expect(call.args.defaultName).toMatch(/^ve-luna-inventory-\d{8}-\d{6}\.csv$/)
    expect(call.args.text.startsWith('\uFEFF' + HEADER + '\r\n"Amp, one",')).toBe(true)
    // Only the devices the view lists: the other vendor's is not among them.
    expect(call.args.text.split('\r\n').filter(Boolean)).toHaveLength(2)
    expect(wrapper.find('[data-test="export-note"]').text()).toBe('saved to /home/tech/site.csv')
    expect(fake.logged('info')).toContain('inventory exported: 1 devices to /home/tech/site.csv')
  })

  it('says nothing when cancelled and shows the host\'s error when the write fails', async () => {
    fake.handle('plugin:export|save_csv', () => null)
    const { wrapper } = await mountWith([device()])
    await wrapper.find('[data-test="export"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="export-note"]').exists()).toBe(false)
    fake.handle('plugin:export|save_csv', () => { throw 'failed to write /ro/x.csv: Read-only file system' })
    await wrapper.find('[data-test="export"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="export-note"]').text()).toBe('export failed: failed to write /ro/x.csv: Read-only file system')
    expect(fake.logged('error')).toContain('inventory export failed: failed to write /ro/x.csv: Read-only file system')
    expect(exports()).toHaveLength(2)
  })
})
