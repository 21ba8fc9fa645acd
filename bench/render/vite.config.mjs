// The page with the host replaced by benchHost.js, which fills the registry with 500
// devices and times the views. Never used for the shipped bundle.
import { fileURLToPath } from 'node:url'
import base from '../../ui/vite.config.js'

const hostModule = fileURLToPath(new URL('../../ui/host/index.js', import.meta.url))
const benchHost = fileURLToPath(new URL('./benchHost.js', import.meta.url))

function useBenchHost() {
  return {
    name: 've-luna-bench-host',
    enforce: 'pre',
    async resolveId(id, importer, options) {
      if (!importer || importer === benchHost || !id.includes('host/index')) return null
      const resolved = await this.resolve(id, importer, { ...options, skipSelf: true })
      return resolved && resolved.id === hostModule ? benchHost : null
    },
  }
}

export default {
  ...base,
  plugins: [useBenchHost(), ...base.plugins],
  build: {
    ...base.build,
    outDir: process.env.VE_LUNA_BENCH_OUT || '/tmp/ve-luna-bench',
    emptyOutDir: true,
    // VE_LUNA_BENCH_MINIFY=0 keeps function names for a CPU profile.
    minify: process.env.VE_LUNA_BENCH_MINIFY !== '0',
  },
}
