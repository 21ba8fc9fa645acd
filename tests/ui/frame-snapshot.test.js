// The list a view draws follows its source once per frame: many changes between two frames
// are drawn together, and a window that gets no frames (not drawn) still follows, by the timer.
import { describe, it, expect, afterEach, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { useFrameSnapshot } from '../../ui/components/frameSnapshot.js'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

// A scope with a source list and its snapshot; `frames` holds the frame callbacks asked for.
function setUp() {
  const frames = []
  vi.stubGlobal('requestAnimationFrame', (cb) => frames.push(cb))
  vi.stubGlobal('cancelAnimationFrame', (id) => { frames[id - 1] = null })
  const source = ref([])
  const scope = effectScope()
  const shown = scope.run(() => useFrameSnapshot(() => source.value.slice()))
  return { frames, source, scope, shown }
}

async function change(source, n) {
  for (let i = 0; i < n; i++) {
    source.value = [...source.value, `amp-${source.value.length}`]
    await nextTick()
  }
}

describe('useFrameSnapshot', () => {
  it('draws every change made between two frames at the next frame, once', async () => {
    const { frames, source, shown, scope } = setUp()
    await change(source, 3)
    expect(shown.value).toEqual([])
    expect(frames.filter(Boolean)).toHaveLength(1)
    frames[0]()
    expect(shown.value).toEqual(['amp-0', 'amp-1', 'amp-2'])
    // The next change waits for a frame of its own.
    await change(source, 1)
    expect(frames.filter(Boolean)).toHaveLength(1)
    frames[frames.length - 1]()
    expect(shown.value).toHaveLength(4)
    scope.stop()
  })

  it('follows without frames, after at most the fallback time, and stops with its scope', async () => {
    vi.useFakeTimers()
    const { source, shown, scope } = setUp()
    await change(source, 2)
    vi.advanceTimersByTime(100)
    expect(shown.value).toEqual(['amp-0', 'amp-1'])
    await change(source, 1)
    scope.stop()
    vi.advanceTimersByTime(1000)
    expect(shown.value).toEqual(['amp-0', 'amp-1'])
  })
})
