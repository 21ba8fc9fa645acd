// The relay channel to the host. Only ./index.js uses it.
//
//   page -> host: document.dispatchEvent(new CustomEvent('veluna:call', { detail: TEXT }))
//     TEXT is a JSON text: { id, cmd, args } for a command, { id, module, op, args } for a
//     built-in service.
//   host -> page: a CustomEvent 'veluna:message' on document, detail TEXT, a JSON text:
//     { kind: 'answer', id, ok, value }  (value is the error text when ok is false)
//     { kind: 'event', event, windowLabel, payload, id, listeners: [listener ids] }
//   or, for file bytes, not JSON (megabytes are not worth a JSON parse): "b{id}:" then
//   spaces and the Base64 text, the value of a successful answer, taken as it is.
//   host -> page, file bytes as they are: a CustomEvent 'veluna:bytes' on document with
//     detail { id, bytes }, bytes a Uint8Array: the value of call id's successful answer.
//     The host's web-process part sends it into the top document of the application
//     origin only.
// The host's relay lives in an isolated script world of the top document; both sides
// pass strings only, as they are what crosses between script worlds unchanged.

export function createTransport(target = globalThis.document) {
  let seq = 0
  const pending = new Map()   // call id -> { resolve, reject, onValue }
  const handlers = new Map()  // listener id -> handler

  function settle(id, ok, value) {
    const p = pending.get(id)
    if (!p) return
    pending.delete(id)
    if (ok) {
      // Before the caller resumes, so nothing that follows this answer is missed.
      if (p.onValue) p.onValue(value)
      p.resolve(value)
    } else {
      p.reject(value)
    }
  }

  function onBytes(text) {
    const colon = text.indexOf(':')
    const id = Number(text.slice(1, colon))
    if (colon < 2 || !Number.isInteger(id)) return
    let start = colon + 1
    while (text.charCodeAt(start) === 32) start++
    settle(id, true, text.slice(start))
  }

  function onRawBytes(e) {
    const d = e.detail
    if (!d || typeof d !== 'object' || !Number.isInteger(d.id) || !(d.bytes instanceof Uint8Array)) return
    settle(d.id, true, d.bytes)
  }

  function onMessage(e) {
    if (typeof e.detail !== 'string') return
    if (e.detail.startsWith('b')) {
      onBytes(e.detail)
      return
    }
    let msg
    try {
      msg = JSON.parse(e.detail)
    } catch {
      return
    }
    if (!msg || typeof msg !== 'object') return
    if (msg.kind === 'answer') {
      settle(msg.id, !!msg.ok, msg.value)
    } else if (msg.kind === 'event' && Array.isArray(msg.listeners)) {
      for (const listenerId of msg.listeners) {
        const handler = handlers.get(listenerId)
        if (!handler) continue
        const record = { event: msg.event, windowLabel: msg.windowLabel ?? null, payload: msg.payload, id: msg.id }
        try {
          handler(record)
        } catch (err) {
          // One failing handler must not keep the event from the others.
          console.error(err)
        }
      }
    }
  }

  if (target) {
    target.addEventListener('veluna:message', onMessage)
    target.addEventListener('veluna:bytes', onRawBytes)
  }

  function send(message, onValue) {
    return new Promise((resolve, reject) => {
      if (!target) {
        reject('the host is not reachable from this page')
        return
      }
      const id = ++seq
      let text
      try {
        text = JSON.stringify({ id, ...message })
      } catch (err) {
        reject(String(err && err.message ? err.message : err))
        return
      }
      pending.set(id, { resolve, reject, onValue })
      target.dispatchEvent(new CustomEvent('veluna:call', { detail: text }))
    })
  }

  return {
    invoke(cmd, args = {}) {
      return send({ cmd, args })
    },
    call(module, op, args = {}, onValue) {
      return send({ module, op, args }, onValue)
    },
    addListener(listenerId, handler) {
      handlers.set(listenerId, handler)
    },
    removeListener(listenerId) {
      handlers.delete(listenerId)
    },
    close() {
      if (target) {
        target.removeEventListener('veluna:message', onMessage)
        target.removeEventListener('veluna:bytes', onRawBytes)
      }
    },
  }
}

export const transport = createTransport()
