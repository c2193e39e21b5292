import { nextTick, onUnmounted, watch, type Ref } from 'vue'
import { useTimeoutFn } from '@vueuse/core'
import { showWhenLoaded } from '../shell'

// Once per page load, however many views ask.
let shown = false

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

/**
 * Shows a sub-window once its first data is on screen: each time `loading` turns false a fresh
 * attempt waits for the render and a frame, and shows the window if nothing started loading since.
 */
export function useShowAfterData(loading: Ref<boolean>): void {
  let attempt = 0
  const { start, stop } = useTimeoutFn(
    async () => {
      const mine = ++attempt
      await nextTick()
      await nextFrame()
      if (mine !== attempt || loading.value || shown) return
      shown = true
      showWhenLoaded()
    },
    0,
    { immediate: false },
  )
  watch(loading, (now) => {
    if (now || shown) return
    stop()
    ++attempt
    start()
  })
  onUnmounted(() => {
    stop()
    ++attempt
  })
}

/** For tests: a new page load. */
export function resetShowAfterData(): void {
  shown = false
}
