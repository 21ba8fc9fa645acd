import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { quasar, transformAssetUrls } from '@quasar/vite-plugin'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const repo = fileURLToPath(new URL('..', import.meta.url))

// Tests live outside ui/, so their bare imports ('vue', 'pinia', ...) are resolved
// as if they were made from inside ui/, where node_modules is.
function resolveTestImportsFromUi() {
  return {
    name: 've-luna-resolve-test-imports',
    enforce: 'pre',
    async resolveId(id, importer, options) {
      if (!importer || !importer.startsWith(repo + 'tests/')) return null
      if (/^[./\\]|^\0|^[a-z]+:/i.test(id)) return null
      return this.resolve(id, here + 'index.html', { ...options, skipSelf: true })
    },
  }
}

export default defineConfig({
  root: here,
  base: '/',
  plugins: [vue({ template: { transformAssetUrls } }), quasar(), resolveTestImportsFromUi()],
  build: {
    // The host build passes its own output folder; the default suits a manual build.
    outDir: process.env.VE_LUNA_UI_OUT || '../build/ui-dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One stylesheet, read at start: a view's own, added when it is first entered, made the
    // web view restyle the whole page then (about 50 ms of the update view's first entry).
    cssCodeSplit: false,
  },
  test: {
    include: ['tests/ui/**/*.test.js'],
    environment: 'happy-dom',
    server: { deps: { inline: ['quasar'] } },
  },
})
