import { createRouter, createWebHashHistory } from 'vue-router'
import routes from './routes.js'

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({
    history,
    routes,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}

export default makeRouter()
