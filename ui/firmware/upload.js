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
// started(id), when given, learns the transfer's id at once, so that the caller can cancel it.
export async function uploadFile(url, filePath, onProgress, headers = {}, { started } = {}) {
  let id = randomId()
  while (callbacks.has(id)) id = randomId()
  if (onProgress) callbacks.set(id, onProgress)
  started?.(id)
  try {
    await subscribe()
    return await invoke('plugin:upload|upload', { id, url, filePath, headers: { ...headers } })
  } finally {
    // Reports that are still on their way find no callback and are dropped.
    callbacks.delete(id)
  }
}

// Asks the host to stop a running transfer; true when it was running. The transfer's own
// call then fails with the host's text.
export function cancelUpload(id) {
  return invoke('plugin:upload|cancel', { id })
}
