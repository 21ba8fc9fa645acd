// Opens a page in headless Chromium and waits for an expression to give a value,
// through the DevTools protocol.  node cdp.mjs URL EXPRESSION [timeout ms]
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)))
const WebSocket = require('ws')

const [url, expression, limit = '60000'] = process.argv.slice(2)
const profile = mkdtempSync(join(tmpdir(), 'cdp-'))
const browser = spawn('chromium', [
  '--headless', '--disable-gpu', '--no-sandbox', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`,
  '--window-size=1280,800', '--remote-debugging-port=0', 'about:blank',
], { stdio: 'ignore' })

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
function finish(code) {
  browser.once('exit', () => {
    try { rmSync(profile, { recursive: true, force: true }) } catch { /* left for the system's temp cleaning */ }
    process.exit(code)
  })
  browser.kill()
}
setTimeout(() => { console.error('timed out'); finish(1) }, Number(limit))

const portFile = join(profile, 'DevToolsActivePort')
while (!existsSync(portFile) || readFileSync(portFile, 'utf8').split('\n').length < 2) await sleep(50)
const port = readFileSync(portFile, 'utf8').split('\n')[0]
const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()
const page = targets.find((t) => t.type === 'page')
const ws = new WebSocket(page.webSocketDebuggerUrl)
await new Promise((r) => ws.once('open', r))
let seq = 0
const pending = new Map()
ws.on('message', (data) => {
  const msg = JSON.parse(data)
  if (msg.id && pending.has(msg.id)) { pending.get(msg.id)(msg); pending.delete(msg.id) }
  if (msg.method === 'Runtime.exceptionThrown') console.error('page error:', msg.params.exceptionDetails.text, msg.params.exceptionDetails.exception?.description ?? '')
})
const call = (method, params = {}) => new Promise((r) => { const id = ++seq; pending.set(id, r); ws.send(JSON.stringify({ id, method, params })) })

await call('Runtime.enable')
await call('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false })
// CDP_PROFILE=file: a CPU profile of the whole run, summarised by self time.
const profiling = process.env.CDP_PROFILE
if (profiling) {
  await call('Profiler.enable')
  await call('Profiler.setSamplingInterval', { interval: 100 })
  await call('Profiler.start')
}
// CDP_TRACE=1: total style and layout time of the whole run, from the timeline.
const tracing = process.env.CDP_TRACE === '1'
const traceEvents = []
let traceDone = null
if (tracing) {
  ws.on('message', (data) => {
    const msg = JSON.parse(data)
    if (msg.method === 'Tracing.dataCollected') traceEvents.push(...msg.params.value)
    if (msg.method === 'Tracing.tracingComplete' && traceDone) traceDone()
  })
  await call('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' })
}
await call('Page.navigate', { url })
for (;;) {
  const { result } = await call('Runtime.evaluate', { expression, returnByValue: true })
  if (result && result.result && result.result.value) {
    if (profiling) {
      const { result: { profile } } = await call('Profiler.stop')
      const self = new Map()
      const byId = new Map(profile.nodes.map((n) => [n.id, n]))
      const dt = profile.timeDeltas
      profile.samples.forEach((id, i) => {
        const n = byId.get(id)
        const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`
        self.set(key, (self.get(key) || 0) + (dt[i] || 0))
      })
      const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 40)
      const { writeFileSync } = await import('node:fs')
      writeFileSync(profiling, top.map(([k, v]) => `${(v / 1000).toFixed(1)} ms  ${k}`).join('\n') + '\n')
    }
    if (tracing) {
      await new Promise((r) => { traceDone = r; call('Tracing.end') })
      const sums = {}
      for (const e of traceEvents) {
        if (e.ph === 'X' && ['UpdateLayoutTree', 'Layout', 'Paint', 'FunctionCall', 'EvaluateScript'].includes(e.name)) {
          sums[e.name] = (sums[e.name] || 0) + e.dur / 1000
        }
      }
      console.error('trace totals (ms):', JSON.stringify(sums))
    }
    if (process.env.CDP_SHOT) {
      // CDP_SHOT=file.png: the page as it is once the expression holds.
      const { result: shot } = await call('Page.captureScreenshot', { format: 'png' })
      const { writeFileSync } = await import('node:fs')
      writeFileSync(process.env.CDP_SHOT, Buffer.from(shot.data, 'base64'))
    }
    console.log(result.result.value)
    finish(0)
  }
  await sleep(200)
}
