import uiConfig from '../../ui/vitest.config.js'

// The page's own test set-up (happy-dom, the fake host), with this folder's bench alone.
export default {
  ...uiConfig,
  test: { ...uiConfig.test, include: ['bench/registry/*.bench.js'], testTimeout: 1200000 },
}
