import { describe, it, expect } from 'vitest'
import routes from '../../ui/router/routes.js'

describe('routes', () => {
  it('redirects the root to the control view', () => {
    expect(routes[0].children[0]).toEqual({ path: '', redirect: '/control' })
  })
})
import { createPinia } from 'pinia'
it('resolves packages from the page folder', () => { expect(typeof createPinia).toBe('function') })
