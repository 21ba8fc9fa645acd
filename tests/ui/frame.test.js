import { describe, it, expect, beforeEach, vi } from 'vitest'
vi.mock('../../ui/host/index.js', () => import('./fakeHost.js'))
import { h, nextTick } from 'vue'
import { RouterView } from 'vue-router'
import { Dark } from 'quasar'
import { fake } from './fakeHost.js'
import { device, freshStore, mountView, flushPromises } from './viewMount.js'
import { installPageGuards, isReloadKey } from '../../ui/layouts/pageGuards.js'
import App from '../../ui/App.vue'
import MainLayout from '../../ui/layouts/MainLayout.vue'
import CTooltip from '../../ui/components/CTooltip.vue'
import ControlPage from '../../ui/pages/ControlPage.vue'
import ErrorNotFound from '../../ui/pages/ErrorNotFound.vue'

beforeEach(() => fake.reset())

describe('reload keys and context menu', () => {
  // [key, modifiers, cancelled]
  const cases = [
    ['F5', {}, true],
    ['F5', { shiftKey: true }, true],
    ['F5', { ctrlKey: true }, true],
    ['F5', { altKey: true, metaKey: true }, true],
    ['r', { ctrlKey: true }, true],
    ['r', { ctrlKey: true, shiftKey: true }, true],
    ['R', { ctrlKey: true, shiftKey: true }, false],
    ['R', { ctrlKey: true }, false],
    ['r', {}, false],
    ['r', { metaKey: true }, false],
    ['F4', {}, false],
  ]

  it.each(cases)('%s %o', (key, modifiers, cancelled) => {
    const remove = installPageGuards(document)
    try {
      const event = new KeyboardEvent('keydown', { key, ...modifiers, bubbles: true, cancelable: true })
      document.body.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(cancelled)
      expect(isReloadKey(event)).toBe(cancelled)
    } finally {
      remove()
    }
  })

  it('cancels every context menu once App is mounted, and sets up the page', async () => {
    const { pinia } = freshStore()
    const { wrapper } = await mountView({ render: () => h(App) }, { pinia, page: false, path: '/nothing', attachTo: document.body })
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(Dark.isActive).toBe(true)
    expect(fake.invokes).toContainEqual({ cmd: 'plugin:window|set_min_size', args: { width: 800, height: 600 } })
    expect(fake.listeners.map((l) => l.event)).toContain('log://log')

    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    wrapper.find('.not-found').element.dispatchEvent(menu)
    expect(menu.defaultPrevented).toBe(true)
    const f5 = new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true })
    document.body.dispatchEvent(f5)
    expect(f5.defaultPrevented).toBe(true)
    wrapper.unmount()
  })

  it('goes on when the window refuses the minimum size', async () => {
    fake.fail('invoke:plugin:window|set_min_size', 'no window')
    const { pinia } = freshStore()
    const { wrapper } = await mountView({ render: () => h(App) }, { pinia, page: false, path: '/nothing' })
    expect(wrapper.find('.not-found').exists()).toBe(true)
    wrapper.unmount()
  })
})

describe('routes', () => {
  async function mountAt(path) {
    const { pinia, store } = freshStore()
    vi.spyOn(store, 'initialize').mockResolvedValue()
    const { wrapper, router } = await mountView({ render: () => h(RouterView) }, { pinia, page: false, path })
    await flushPromises()
    return { wrapper, router }
  }

  it('sends "/" to the control view with its tab active', async () => {
    const { wrapper, router } = await mountAt('/')
    expect(router.currentRoute.value.path).toBe('/control')
    expect(wrapper.findComponent(MainLayout).exists()).toBe(true)
    expect(wrapper.findComponent(ControlPage).exists()).toBe(true)
    const active = wrapper.find('.q-tab--active')
    expect(active.text()).toContain('control')
  })

  it.each(['/nothing', '/control/extra', '/a/b/c', '/Control', '/UPDATE'])('shows %s as not found, alone, and "Go Home" returns', async (path) => {
    const { wrapper, router } = await mountAt(path)
    expect(wrapper.findComponent(ErrorNotFound).exists()).toBe(true)
    expect(wrapper.find('.q-header').exists()).toBe(false)
    expect(wrapper.find('.q-footer').exists()).toBe(false)
    expect(wrapper.text()).toContain('404')
    expect(wrapper.text()).toContain('Oops. Nothing here...')
    await wrapper.find('.not-found__home').trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/control'))
    await flushPromises()
    expect(wrapper.findComponent(ControlPage).exists()).toBe(true)
  })

  it('scrolls to the top left on every navigation', async () => {
    const { router } = await mountAt('/control')
    expect(router.options.scrollBehavior()).toEqual({ left: 0, top: 0 })
  })
})

describe('MainLayout', () => {
  async function mountLayout(devices = [], state = {}) {
    const { pinia, store } = freshStore({ devices, ...state })
    const initialize = vi.spyOn(store, 'initialize').mockImplementation(async () => {
      fake.logs.push({ level: 'mark', message: 'initialize' })
    })
    const { wrapper, router } = await mountView({ render: () => h(RouterView) }, { pinia, page: false, path: '/control' })
    await flushPromises()
    return { wrapper, router, store, initialize }
  }

  it('logs "App Started" and then starts the registry', async () => {
    const { initialize } = await mountLayout()
    expect(initialize).toHaveBeenCalledTimes(1)
    expect(fake.logs.map((r) => `${r.level}:${r.message}`)).toEqual(['info:App Started', 'mark:initialize'])
  })

  it('shows the version in the footer once known', async () => {
    const { wrapper, store } = await mountLayout()
    expect(wrapper.find('.main-footer__version').text()).toBe('')
    expect(wrapper.find('.main-footer .q-icon').exists()).toBe(true)
    store.appVersion = '2026.24.0+27278842238'
    await nextTick()
    expect(wrapper.find('.main-footer__version').text()).toBe('2026.24.0+27278842238')
  })

  it('disables both tabs while one of the maker\'s devices updates', async () => {
    const { wrapper, store, router } = await mountLayout([
      device({ update: { updating: true, complete: false, result: '' } }),
      device({ vendor_id: 9 }),
    ])
    const tabs = () => wrapper.findAll('.q-tab')
    expect(tabs().map((t) => t.classes().includes('disabled'))).toEqual([true, true])
    await tabs()[1].trigger('click')
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(router.currentRoute.value.path).toBe('/control')

    store.devices[0].update = { updating: false, complete: true, result: 'x', success: false }
    await flushPromises()
    expect(tabs().map((t) => t.classes().includes('disabled'))).toEqual([false, false])
    // Another vendor's update does not count.
    store.devices[1].update = { updating: true, complete: false, result: '' }
    await flushPromises()
    expect(tabs().map((t) => t.classes().includes('disabled'))).toEqual([false, false])
    await tabs()[1].trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/update'))
  })

  // [conflict marks per vendor, count]
  const counts = [
    [[], 0],
    [[[37, true], [37, true]], 2],
    [[[5, true], [6, true], [37, false]], 2],
    [[[37, true], [37, true], [1, true], [1, true]], 4],
  ]
  it.each(counts)('counts conflicts across vendors: %j', async (marks, n) => {
    const { wrapper } = await mountLayout(marks.map(([vendor_id, hasIPConflict]) => device({ vendor_id, hasIPConflict })))
    const indicator = wrapper.find('[data-test="conflict-indicator"]')
    expect(indicator.exists()).toBe(n > 0)
    if (n === 0) return
    const tooltip = wrapper.findComponent(CTooltip)
    expect(tooltip.props()).toMatchObject({
      label: 'ip conflict',
      header: `there are ${n} devices with the same ip address`,
      message: 'Disconnect and change the IP address on one of the devices marked with',
      color: 'negative',
    })
  })

  it('opens the tooltip on each appearance, follows the pointer and closes on a route change', async () => {
    const { wrapper, store, router } = await mountLayout([device({ hasIPConflict: true }), device({ hasIPConflict: true })])
    const indicator = () => wrapper.find('[data-test="conflict-indicator"]')
    await vi.waitFor(() => expect(document.body.textContent).toContain('there are 2 devices with the same ip address'))
    expect(wrapper.findComponent(CTooltip).vm.isOpen()).toBe(true)
    expect(indicator().classes()).toContain('bg-negative')
    expect(indicator().find('.q-icon').classes()).toContain('fill-invert')

    await router.push('/update')
    await flushPromises()
    expect(wrapper.findComponent(CTooltip).vm.isOpen()).toBe(false)
    expect(indicator().classes()).toContain('bg-accent')
    expect(indicator().find('.q-icon').classes()).toContain('fill-negative')

    const icon = indicator().find('.q-icon')
    await icon.trigger('pointerenter', { pointerType: 'mouse' })
    await vi.waitFor(() => expect(wrapper.findComponent(CTooltip).vm.isOpen()).toBe(true))
    await vi.waitFor(() => expect(indicator().classes()).toContain('bg-negative'))
    await icon.trigger('pointerleave', { pointerType: 'mouse' })
    await vi.waitFor(() => expect(wrapper.findComponent(CTooltip).vm.isOpen()).toBe(false))
    expect(indicator().classes()).toContain('bg-accent')

    store.devices.forEach((d) => { d.hasIPConflict = false })
    await flushPromises()
    expect(indicator().exists()).toBe(false)
    store.devices.forEach((d) => { d.hasIPConflict = true })
    await flushPromises()
    expect(wrapper.findComponent(CTooltip).vm.isOpen()).toBe(true)
    expect(indicator().classes()).toContain('bg-negative')
  })
})
