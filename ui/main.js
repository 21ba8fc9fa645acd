import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { Quasar, Dark } from 'quasar'
import '@quasar/extras/material-icons/material-icons.css'
import 'quasar/dist/quasar.css'
import './css/app.css'
import App from './App.vue'
import router from './router/index.js'

// Brand colours equal to the palette, so "primary", "positive" and "negative" match it.
export const quasarOptions = {
  plugins: { Dark },
  config: {
    dark: true,
    brand: {
      primary: '#5885AF',
      positive: '#85AF58',
      negative: '#E02E2E',
      dark: '#18181d',
      'dark-page': '#121212',
    },
  },
}

const app = createApp(App)
app.use(Quasar, quasarOptions)
app.use(createPinia())
app.use(router)
app.mount('#q-app')
