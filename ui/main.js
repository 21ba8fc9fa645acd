import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { Quasar, Dark } from 'quasar'
import '@quasar/extras/material-icons/material-icons.css'
import 'quasar/dist/quasar.css'
import './css/app.css'
import App from './App.vue'
import router from './router/index.js'

const app = createApp(App)
app.use(Quasar, { plugins: { Dark }, config: { dark: true } })
app.use(createPinia())
app.use(router)
app.mount('#q-app')
