import { createRouter, createWebHashHistory } from 'vue-router'
import routes from './routes.js'

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({
    history,
    routes,
    // "#/Control" is not the control view: paths are compared letter for letter.
    sensitive: true,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}

export default makeRouter()
