// Relay to the host through DOM events on the top document (see the host's relay script).
let seq = 0
const pending = new Map()

document.addEventListener('veluna:reply', (e) => {
  const { id, ok, value } = e.detail || {}
  const p = pending.get(id)
  if (!p) return
  pending.delete(id)
  ok ? p.resolve(value) : p.reject(value)
})

export const transport = {
  invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = ++seq
      pending.set(id, { resolve, reject })
      document.dispatchEvent(new CustomEvent('veluna:call', { detail: JSON.stringify({ id, cmd, args }) }))
    })
  },
}
