import { onScopeDispose, shallowRef, watch } from 'vue'

// What a long list draws from, taken anew at most once per animation frame. The host hands
// reports over a few per script, each script a task of its own, and every task that changes
// the list would otherwise make the list re-slice and re-measure its rows: with thousands of
// devices arriving that was most of the page's time. The frame's callbacks run before its
// paint, so every paint still shows the list as it is. A window that is not drawn gets no
// frames; there the timer takes over, so the list never stays behind for long.
const FALLBACK_MS = 100

export function useFrameSnapshot(source) {
  const shown = shallowRef(source())
  let frame = 0
  let timer = 0
  function cancel() {
    if (frame) cancelAnimationFrame(frame)
    if (timer) clearTimeout(timer)
    frame = 0
    timer = 0
  }
  function take() {
    cancel()
    shown.value = source()
  }
  watch(source, () => {
    if (frame || timer) return
    frame = requestAnimationFrame(take)
    timer = setTimeout(take, FALLBACK_MS)
  })
  onScopeDispose(cancel)
  return shown
}
