// The registry with many reports, each in a task of its own as the host delivers them, while
// the frame's derived values and both views follow: add, merge (every device reported again),
// conflict marks (pairs of devices on one address) and removal. Printed per N, with the
// ratio to the N before it: about 2 for work that grows with the list, 4 for its square.
//   bench/registry/run.sh [N ...]
import { it, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('../../tests/ui/fakeHost.js'))
import { fake } from '../../tests/ui/fakeHost.js'
import { freshStore, mountView, flushPromises } from '../../tests/ui/viewMount.js'
import { FirmwareCatalogue } from '../../ui/firmware/FirmwareCatalogue.js'
import UpdatePage from '../../ui/pages/UpdatePage.vue'
import ControlPage from '../../ui/pages/ControlPage.vue'

const SIZES = (process.env.VE_LUNA_BENCH_SIZES || '500,1000,2000').split(',').map(Number)
// Node's own: a timer of 0 waits a millisecond at least.
const task = () => new Promise((resolve) => setImmediate(resolve))
// A window draws at most 60 frames a second, however many tasks run between them; happy-dom
// would run a frame's callbacks in the very next task.
const FRAME_MS = 1000 / 60
function paceFrames() {
  let last = performance.now()
  vi.stubGlobal('requestAnimationFrame', (cb) => {
    const next = Math.max(performance.now(), last + FRAME_MS)
    return setTimeout(() => { last = performance.now(); cb(last) }, next - performance.now())
  })
  vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id))
}

function entry(i, { ip = `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`, version = '1.3.0' } = {}) {
  return {
    name: `Amp ${i}._tesconnect._tcp.local.`, host: `amp-${i}.local.`, port: 80, addresses: [ip],
    properties: { vendor_id: '37', software_id: '1', model_id: String(i % 2 ? 3 : 10001), serial: `S${i}`, firmware_version: version },
  }
}

// Each report in its own task; the views redraw between them as they would in the window.
async function feed(entries, event = 'MDNS_SCAN_ADD') {
  const t0 = performance.now()
  for (const e of entries) {
    fake.emit(event, e)
    await task()
  }
  // The last frame's drawing counts too.
  await new Promise((resolve) => requestAnimationFrame(resolve))
  await flushPromises()
  return performance.now() - t0
}

async function run(n, view) {
  fake.reset()
  const { pinia, store } = freshStore()
  fake.files({ resources: { firmware: { 'KestrelConnect-1.4.0.bin': 'x' } } })
  store.initialize()
  await vi.waitFor(() => { if (!fake.invokes.some((c) => c.cmd === 'mdns_browse')) throw new Error('not yet') })
  const { wrapper } = view ? await mountView(view, { pinia, path: view === UpdatePage ? '/update' : '/control' }) : {}
  const ids = Array.from({ length: n }, (_, i) => i)
  const add = await feed(ids.map((i) => entry(i)))
  if (store.devices.length !== n) throw new Error(`${store.devices.length} of ${n} added`)
  const merge = await feed(ids.map((i) => entry(i, { version: '1.4.0' })))
  // A second fleet in which every two devices share an address.
  const conflict = await feed(ids.map((i) => entry(n + i, { ip: `172.16.${(i >> 9) & 255}.${(i >> 1) & 255}` })))
  if (store.conflicts !== n) throw new Error(`${store.conflicts} of ${n} marked`)
  const remove = await feed(ids.map((i) => `Amp ${n + i}._tesconnect._tcp.local.`), 'MDNS_SCAN_REMOVE')
  if (store.conflicts !== 0) throw new Error(`${store.conflicts} marks left`)
  wrapper?.unmount()
  return { add, merge, conflict, remove }
}

it('prints the registry figures', async () => {
  paceFrames()
  vi.spyOn(FirmwareCatalogue.prototype, 'getAvailableUpdate')
  const lines = []
  for (const [name, view] of [['registry alone', null], ['update view', UpdatePage], ['control view', ControlPage]]) {
    let before = null
    for (const n of SIZES) {
      const r = await run(n, view)
      const per = (ms) => `${((ms / n) * 1000).toFixed(0)} µs`
      const ratio = (k) => (before ? ` (x${(r[k] / before[k]).toFixed(1)})` : '')
      lines.push(`${name}, ${n} devices: add ${r.add.toFixed(0)} ms${ratio('add')}, ${per(r.add)} each; ` +
        `merge ${r.merge.toFixed(0)} ms${ratio('merge')}; conflict pairs ${r.conflict.toFixed(0)} ms${ratio('conflict')}; ` +
        `remove ${r.remove.toFixed(0)} ms${ratio('remove')}`)
      before = r
      process.stdout.write(lines[lines.length - 1] + '\n')
    }
  }
})
