import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { WebSocketServer } from 'ws'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { fake } from './fakeHost.js'
import { websocketQuery, fixDevice, STATUS_REQUEST } from '../../ui/device/statusQuery.js'
import { urlHost } from '../../ui/stores/mdnsEntry.js'

// A device's status socket on loopback: behave(socket, request) decides what it sends.
async function startDevice(behave, host = '127.0.0.1') {
  const wss = new WebSocketServer({ host, port: 0, path: '/ws' })
  await new Promise((resolve) => wss.on('listening', resolve))
  const device = { wss, port: wss.address().port, requests: [], connections: 0 }
  wss.on('connection', (socket) => {
    device.connections++
    socket.on('message', (data, isBinary) => {
      device.requests.push(isBinary ? data : data.toString())
      behave(socket, data.toString())
    })
  })
  return device
}

const BOTH = 'STATUS\nxDEVICE.SERIAL "SN-0042"\nxDEVICE.FIRMWARE "1.5.3"\n'

function record(extra = {}) {
  return {
    id: 'ctl-1', name: 'Controller', host: 'ctl-1.local.', ip: '127.0.0.1', port: 0,
    serial: '', firmwareVersion: '', device_class: 'amp_g1', device_type: '', ...extra,
  }
}

let device = null
beforeEach(() => fake.reset())
afterEach(async () => {
  if (device) {
    for (const c of device.wss.clients) c.terminate()
    await new Promise((resolve) => device.wss.close(resolve))
    device = null
  }
})

describe('websocketQuery against a device', () => {
  it('sends the one request and yields the first reply; a second message is ignored', async () => {
    device = await startDevice((s) => { s.send('first'); s.send('second') })
    await expect(websocketQuery('127.0.0.1', device.port, STATUS_REQUEST)).resolves.toBe('first')
    expect(device.requests).toEqual(['GET *.DEVICE.*\n'])
    expect(STATUS_REQUEST).toHaveLength(15)
  })

  it('closes its connection after the reply', async () => {
    device = await startDevice((s) => s.send(BOTH))
    const closed = new Promise((resolve) => device.wss.on('connection', (s) => s.on('close', resolve)))
    await websocketQuery('127.0.0.1', device.port, STATUS_REQUEST)
    await closed
  })

  it('writes an IPv6 address in brackets', async () => {
    device = await startDevice((s) => s.send('v6 reply'), '::1')
    await expect(websocketQuery('::1', device.port, STATUS_REQUEST)).resolves.toBe('v6 reply')
  })

  it.each([
    ['a silent device, once the time limit passes', (s) => {}, { timeLimitMs: 200 }, /no reply from ws:\/\/127\.0\.0\.1:\d+\/ws within 0\.2 s/],
    ['a device that closes without a reply', (s) => s.close(), {}, /closed without a reply|cannot connect/],
  ])('fails for %s', async (_what, behave, options, message) => {
    device = await startDevice(behave)
    await expect(websocketQuery('127.0.0.1', device.port, STATUS_REQUEST, options)).rejects.toThrow(message)
  })

  it('fails when nothing listens', async () => {
    device = await startDevice(() => {})
    const port = device.port
    await new Promise((resolve) => device.wss.close(resolve))
    device = null
    await expect(websocketQuery('127.0.0.1', port, STATUS_REQUEST)).rejects.toThrow()
  })

  it('the default time limit is 10 s for opening and reply together', async () => {
    vi.useFakeTimers()
    try {
      const sockets = []
      vi.stubGlobal('WebSocket', class { constructor(url) { this.url = url; sockets.push(this) } send() {} close() {} })
      const q = websocketQuery('10.9.9.9', 80, STATUS_REQUEST)
      let failed = null
      q.catch((e) => { failed = e })
      await vi.advanceTimersByTimeAsync(9999)
      expect(failed).toBe(null)
      await vi.advanceTimersByTimeAsync(1)
      expect(failed?.message).toBe('no reply from ws://10.9.9.9:80/ws within 10 s')
      expect(sockets[0].url).toBe('ws://10.9.9.9:80/ws')
    } finally {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })
})

describe('urlHost', () => {
  it.each([
    ['192.168.1.20', '192.168.1.20'],
    ['fe80::1', '[fe80::1]'],
    ['fe80::1%3', '[fe80::1%253]'],
  ])('%s -> %s', (ip, host) => expect(urlHost(ip)).toBe(host))
})

describe('fixDevice with a real device', () => {
  it.each([
    ['both values', BOTH, { serial: 'SN-0042', firmwareVersion: '1.5.3', name: 'ctl-1' },
      ['Update[ctl-1]: serial=SN-0042', 'Update[ctl-1]: fwver=1.5.3']],
    ['only the firmware version', 'xDEVICE.FIRMWARE "2.0.0"', { serial: '', firmwareVersion: '2.0.0', name: 'Controller' },
      ['Update[ctl-1]: fwver=2.0.0']],
    ['neither value', 'hello', { serial: '', firmwareVersion: '', name: 'Controller' }, []],
  ])('a reply with %s', async (_what, reply, expected, debugs) => {
    device = await startDevice((s) => s.send(reply))
    const r = record({ port: device.port })
    await fixDevice(r)
    expect(r).toMatchObject(expected)
    expect(fake.logged('debug')).toEqual(debugs)
  })

  it('a first message without values wins over a second one with both', async () => {
    device = await startDevice((s) => { s.send('nothing here'); s.send(BOTH) })
    const r = record({ port: device.port })
    await fixDevice(r)
    expect(r).toMatchObject({ serial: '', firmwareVersion: '' })
  })

  it('a binary reply fills nothing and is no failure', async () => {
    device = await startDevice((s) => s.send(Buffer.from(BOTH)))
    const r = record({ port: device.port })
    await fixDevice(r)
    expect(r).toMatchObject({ serial: '', firmwareVersion: '', name: 'Controller' })
    expect(fake.logged('warn')).toEqual([])
  })

  it('a silent controller is kept as announced, with a warning', async () => {
    device = await startDevice(() => {})
    const r = record({ port: device.port })
    await fixDevice(r, (a, p, req) => websocketQuery(a, p, req, { timeLimitMs: 100 }))
    expect(r).toMatchObject({ serial: '', firmwareVersion: '', name: 'Controller' })
    expect(fake.logged('warn')[0]).toMatch(/^Status query of ctl-1 failed: no reply from ws:\/\/127\.0\.0\.1:\d+\/ws within 0\.1 s$/)
  })
})

describe('fixDevice rules', () => {
  const noQuery = () => { throw new Error('no query expected') }

  // [firmware version, old?]
  it.each([
    ['1.6.1', true],
    ['1.6.2-rc', true],
    ['1.6.2-beta', true],
    ['  v1.6.1 ', true],
    ['1.6.2-rc.1', false],
    ['1.6.2', false],
    ['1.7.0', false],
  ])('announced firmware %j: old = %s, no connection', async (version, old) => {
    const r = record({ serial: 'S', firmwareVersion: version })
    await fixDevice(r, noQuery)
    expect(r.name).toBe(old ? 'ctl-1' : 'Controller')
    expect(fake.logged('warn')).toEqual([])
  })

  it.each(['vv1.6.1', '1.6', 'latest'])('a version %j that does not compare keeps the name and warns', async (version) => {
    const r = record({ serial: 'S', firmwareVersion: version })
    await fixDevice(r, noQuery)
    expect(r.name).toBe('Controller')
    expect(fake.logged('warn')).toEqual([`Firmware version of ctl-1 is not a semantic version: "${version}"`])
  })

  it.each([
    ['device_type TesAmpControl with another class', { device_class: 'amp_g2', device_type: 'TesAmpControl' }, 1],
    ['device_class amp_g1 with any type', { device_class: 'amp_g1', device_type: 'Other' }, 1],
    ['another class', { device_class: 'amp_g2', device_type: 'Other' }, 0],
  ])('%s', async (_what, fields, queries) => {
    const query = vi.fn(async () => '')
    await fixDevice(record(fields), query)
    expect(query).toHaveBeenCalledTimes(queries)
  })

  it('keeps announced values and asks only for what is missing', async () => {
    const query = vi.fn(async () => BOTH)
    const r = record({ serial: 'OWN', ip: '10.0.0.4', port: 8080 })
    await fixDevice(r, query)
    expect(query).toHaveBeenCalledWith('10.0.0.4', 8080, 'GET *.DEVICE.*\n')
    expect(r).toMatchObject({ serial: 'OWN', firmwareVersion: '1.5.3' })
  })

  it('a controller without an address is not asked and is kept', async () => {
    const query = vi.fn()
    const r = record({ ip: undefined })
    await fixDevice(r, query)
    expect(query).not.toHaveBeenCalled()
    expect(fake.logged('warn')).toEqual(['Status query of ctl-1 failed: no address'])
  })

  // Whether the version is known after the step: [what, record fields, query, statusUnknown]
  it.each([
    ['reply with the version', {}, async () => BOTH, false],
    ['reply without a version', {}, async () => 'xDEVICE.SERIAL "S1"', true],
    ['reply with a blank version', {}, async () => 'xDEVICE.FIRMWARE " "', true],
    ['binary reply', {}, async () => new ArrayBuffer(4), true],
    ['failed query', {}, async () => { throw new Error('refused') }, true],
    ['no address', { ip: undefined }, async () => BOTH, true],
    ['version announced, reply without one', { firmwareVersion: '1.5.0' }, async () => '', false],
  ])('%s: statusUnknown %s', async (_what, fields, query, unknown) => {
    const r = record(fields)
    await fixDevice(r, query)
    expect(r.statusUnknown === true).toBe(unknown)
  })

  it('an empty name becomes the host name for every device', async () => {
    const r = record({ name: '', device_class: 'speaker' })
    await fixDevice(r, noQuery)
    expect(r.name).toBe('ctl-1.local.')
  })

  // Reply texts and what they give: [reply, serial, firmware]
  it.each([
    ['xDEVICE.SERIAL "S1"', 'S1', ''],
    ['DEVICE.SERIAL "S1"', '', ''],
    ['\nDEVICE.SERIAL "S1"', '', ''],
    ['xDEVICE\nSERIAL "S1"', '', ''],
    ['xDEVICE.SERIAL ""', '', ''],
    ['xDEVICE.SERIAL "a\nb" yDEVICE:FIRMWARE "1.8.0"', 'a\nb', '1.8.0'],
    ['xDEVICE.SERIAL "A" xDEVICE.SERIAL "B"', 'A', ''],
    ['xDEVICE.SERIAL  "S1"', '', ''],
  ])('reply %j gives serial %j and firmware %j', async (reply, serial, firmware) => {
    const r = record()
    await fixDevice(r, async () => reply)
    expect([r.serial, r.firmwareVersion]).toEqual([serial, firmware])
  })
})
