// A stand-in for the host's relay: receives what the page dispatches as 'veluna:call'
// and answers with 'veluna:message', as the real relay does, on a given event target.
export function fakeRelay(target = document) {
  const relay = {
    calls: [],   // every message, parsed
    details: [], // every detail as dispatched
    reply: null, // (msg) -> { ok, value } to answer at once, or undefined to hold the call
    send(message) {
      target.dispatchEvent(new CustomEvent('veluna:message', { detail: typeof message === 'string' ? message : JSON.stringify(message) }))
    },
    answer(id, ok, value) {
      relay.send({ kind: 'answer', id, ok, value })
    },
    event(listeners, event, payload, windowLabel = null, id = 1) {
      relay.send({ kind: 'event', event, windowLabel, payload, id, listeners })
    },
    last() {
      return relay.calls[relay.calls.length - 1]
    },
  }
  const onCall = (e) => {
    relay.details.push(e.detail)
    const msg = JSON.parse(e.detail)
    relay.calls.push(msg)
    const r = relay.reply && relay.reply(msg)
    // Answers always come later, as from the host.
    if (r) setTimeout(() => relay.answer(msg.id, r.ok, r.value))
  }
  target.addEventListener('veluna:call', onCall)
  relay.close = () => target.removeEventListener('veluna:call', onCall)
  return relay
}
