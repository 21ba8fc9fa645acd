// Builds the page with the host replaced by demoHost.js, for looking at the views in a
// plain browser. Never used for the shipped bundle.
//   cd ui && VE_LUNA_HARNESS_OUT=/tmp/out npx vite build -c ../tests/e2e/ui/harness/vite.config.mjs
import { fileURLToPath } from 'node:url'
import base from '../../../../ui/vite.config.js'

const hostModule = fileURLToPath(new URL('../../../../ui/host/index.js', import.meta.url))
const demoHost = fileURLToPath(new URL('./demoHost.js', import.meta.url))

function useDemoHost() {
  return {
    name: 've-luna-demo-host',
    enforce: 'pre',
    async resolveId(id, importer, options) {
      if (!importer || importer === demoHost || !id.includes('host/index')) return null
      const resolved = await this.resolve(id, importer, { ...options, skipSelf: true })
      return resolved && resolved.id === hostModule ? demoHost : null
    },
  }
}

export default {
  ...base,
  plugins: [useDemoHost(), ...base.plugins],
  build: { ...base.build, outDir: process.env.VE_LUNA_HARNESS_OUT || '/tmp/ve-luna-harness', emptyOutDir: true },
}
