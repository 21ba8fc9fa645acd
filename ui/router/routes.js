// Views are separate modules, loaded when a route first needs them.
const routes = [
  {
    path: '/',
    component: () => import('../layouts/MainLayout.vue'),
    children: [
      { path: '', redirect: '/control' },
      { path: 'control', component: () => import('../pages/ControlPage.vue') },
      { path: 'update', component: () => import('../pages/UpdatePage.vue') },
    ],
  },
  { path: '/:catchAll(.*)*', component: () => import('../pages/ErrorNotFound.vue') },
]

export default routes
