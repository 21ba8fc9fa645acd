// Each view's code loads when its route is first entered; the first module holds the frame's
// start-up alone.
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
