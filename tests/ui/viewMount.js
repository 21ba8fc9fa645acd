// Mounting helpers for the view tests: Quasar, a fresh Pinia filled by hand, a memory router.
// Each test file mocks the host itself:
//   vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { mount, flushPromises } from '@vue/test-utils'
import { Quasar, Dark } from 'quasar'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { makeRouter } from '../../ui/router/index.js'
import { useAppStore } from '../../ui/stores/app.js'

let serial = 0

// A maker's record as the registry holds it; override what the case is about.
export function device(fields = {}) {
  serial += 1
  const host = fields.host ?? `dev-${serial}.local.`
  return {
    id: host.replace('.local.', ''),
    service: `${host}._tesconnect._tcp.local.`,
    name: `device ${serial}`,
    host,
    ip: `10.0.0.${serial}`,
    port: 80,
    software_id: 37,
    vendor_id: 37,
    model_id: 100,
    vendor: 'Tessaly',
    model: 'SRc 4',
    serial: `S${serial}`,
    device_class: '',
    device_type: '',
    api_version: '',
    firmwareVersion: '1.0.0',
    hasNewFirmware: false,
    updateFirmwareVersion: '',
    hasIPConflict: false,
    lastSeen: 0,
    update: null,
    ...fields,
  }
}

export function freshStore(state = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useAppStore()
  Object.assign(store.$state, state)
  return { pinia, store }
}

export async function mountView(component, { pinia, path = '/', props = {}, attachTo } = {}) {
  const router = makeRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  const wrapper = mount(component, {
    props,
    attachTo,
    global: { plugins: [[Quasar, { plugins: { Dark } }], pinia, router] },
  })
  await flushPromises()
  return { wrapper, router }
}

export { flushPromises }
