// The two views are in the page's first module: entering one never waits for a module of
// its own (fetched and run on first entry, that took about 50 ms of the update view's first
// render). The layout and the not-found page load when a route first needs them.
import ControlPage from '../pages/ControlPage.vue'
import UpdatePage from '../pages/UpdatePage.vue'

const routes = [
  {
    path: '/',
    component: () => import('../layouts/MainLayout.vue'),
    children: [
      { path: '', redirect: '/control' },
      { path: 'control', component: ControlPage },
      { path: 'update', component: UpdatePage },
    ],
  },
  { path: '/:catchAll(.*)*', component: () => import('../pages/ErrorNotFound.vue') },
]

export default routes
