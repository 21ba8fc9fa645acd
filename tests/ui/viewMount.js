// Mounting helpers for the view tests: Quasar, a fresh Pinia filled by hand, a memory router.
// Each test file mocks the host itself:
//   vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { h } from 'vue'
import { mount, flushPromises as flush } from '@vue/test-utils'
import { Quasar, Dark, QLayout, QPageContainer } from 'quasar'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { makeRouter } from '../../ui/router/index.js'
import { useAppStore } from '../../ui/stores/app.js'

// Browsers mark the finished promise of a cancelled animation as handled; happy-dom does not,
// and the kit cancels its slide animations when a section is closed or unmounted.
const animate = Element.prototype.animate
if (animate && !animate.markedHandled) {
  Element.prototype.animate = function (...args) {
    const animation = animate.apply(this, args)
    animation.finished?.catch(() => {})
    return animation
  }
  Element.prototype.animate.markedHandled = true
}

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

export const flushPromises = flush

// The views draw the registry's lists as they are at the next animation frame.
export async function nextFrame() {
  await new Promise((resolve) => requestAnimationFrame(resolve))
  await flush()
}

// A page needs a layout around it; a layout or the root component is mounted alone.
export async function mountView(component, { pinia, path = '/', props = {}, attachTo, page = true } = {}) {
  const router = makeRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  const root = page
    ? { render: () => h(QLayout, { view: 'hHh lpR fFf' }, () => h(QPageContainer, () => h(component, props))) }
    : component
  const wrapper = mount(root, {
    props: page ? {} : props,
    attachTo,
    global: { plugins: [[Quasar, { plugins: { Dark } }], pinia, router] },
  })
  await flushPromises()
  return { wrapper, router }
}

