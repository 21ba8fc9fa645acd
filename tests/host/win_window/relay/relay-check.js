// The WebView2 relay script in a stand-in of the page's world: what it forwards to the
// host (chrome.webview.postMessage) and hands to the page ('veluna:message'), in the top
// document of the application origin and nowhere else.
//   node relay-check.js relay.js
'use strict'
const assert = require('node:assert/strict')
const fs = require('node:fs')

const source = fs.readFileSync(process.argv[2], 'utf8')
const ORIGIN = 'http://localhost:1430'

// One document: the relay runs first, as AddScriptToExecuteOnDocumentCreated runs it.
function load({ origin = ORIGIN, inFrame = false, webview = true } = {}) {
  const posted = []
  const view = webview ? new EventTarget() : null
  if (view) {
    view.postMessage = function (m) {
      assert.equal(this, view)
      posted.push(m)
    }
  }
  const document = new EventTarget()
  const window = { chrome: view ? { webview: view } : undefined }
  window.top = inFrame ? {} : window
  new Function('window', 'document', 'location', 'CustomEvent', source)(window, document, { origin }, CustomEvent)
  const received = []
  document.addEventListener('veluna:message', (e) => received.push(e.detail))
  const call = (detail) => document.dispatchEvent(new CustomEvent('veluna:call', { detail }))
  const answer = (data) => {
    const e = new Event('message')
    e.data = data
    view.dispatchEvent(e)
  }
  return { posted, received, call, answer, view }
}

// The top document of the application: string calls go out, well-formed; strings come in.
{
  const page = load()
  page.call('{"id":1,"cmd":"mdns_browse","args":{}}')
  page.call({ id: 2 })
  page.call('lone \uD800 surrogate')
  // A page script that replaces postMessage later does not reroute the relay.
  page.view.postMessage = () => assert.fail('the relay took postMessage at document start')
  page.call('{"id":3}')
  assert.deepEqual(page.posted, ['{"id":1,"cmd":"mdns_browse","args":{}}', 'lone \uFFFD surrogate', '{"id":3}'])
  page.answer('{"kind":"answer","id":1,"ok":true,"value":[]}')
  page.answer({ kind: 'answer', id: 2 })
  page.answer('b3:AAEC')
  assert.deepEqual(page.received, ['{"kind":"answer","id":1,"ok":true,"value":[]}', 'b3:AAEC'])
}

// Anywhere else the relay does nothing: frames, other origins, no web view object.
for (const [name, options] of [
  ['frame of the application origin', { inFrame: true }],
  ['device page in a frame', { inFrame: true, origin: 'http://169.254.10.20' }],
  ['top document of another origin', { origin: 'http://169.254.10.20' }],
  ['other port', { origin: 'http://localhost:1431' }],
  ['opaque origin', { origin: 'null' }],
]) {
  const page = load(options)
  page.call('{"id":1}')
  page.answer('{"kind":"answer","id":1}')
  assert.deepEqual(page.posted, [], name)
  assert.deepEqual(page.received, [], name)
}
assert.doesNotThrow(() => load({ webview: false }).call('{"id":1}'))
console.log('relay: ok')
