import { invoke, listen } from '../host/index.js'

// Progress callbacks by transfer id, for the life of the page; one subscription serves all.
const callbacks = new Map()
let subscription = null

function randomId() {
  const a = new Uint32Array(1)
  crypto.getRandomValues(a)
  return a[0]
}

function subscribe() {
  if (!subscription) {
    subscription = listen('upload://progress', (event) => {
      const { id, progress, total } = event.payload ?? {}
      const cb = callbacks.get(id)
      if (cb) cb(progress, total)
    }, { target: 'main' })
    // A failed subscription is tried again by the next transfer.
    subscription.catch(() => { subscription = null })
  }
  return subscription
}

// Has the host POST the file to url; yields the response body text or the host's error text.
export async function uploadFile(url, filePath, onProgress, headers = {}) {
  let id = randomId()
  while (callbacks.has(id)) id = randomId()
  if (onProgress) callbacks.set(id, onProgress)
  try {
    await subscribe()
    return await invoke('plugin:upload|upload', { id, url, filePath, headers: { ...headers } })
  } finally {
    callbacks.delete(id)
  }
}
