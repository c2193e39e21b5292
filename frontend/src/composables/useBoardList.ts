// One scrolling column of fixed-height rows, rendered as a window around the visible part.

import { computed, nextTick, ref, watch, type Ref } from 'vue'
import { useEventListener, useResizeObserver } from '@vueuse/core'
import { BOARD_OVERSCAN, BOARD_ROW_HEIGHT, clampScrollTop, revealScrollTop, virtualWindow } from '../lib/virtualList'

export function useBoardList(
  container: Readonly<Ref<HTMLElement | null>>,
  rowCount: Ref<number>,
  rowHeight = BOARD_ROW_HEIGHT,
) {
  const scrollTop = ref(0)
  const height = ref(0)

  const win = computed(() => virtualWindow(scrollTop.value, height.value, rowCount.value, rowHeight, BOARD_OVERSCAN, 1))

  function measure() {
    const el = container.value
    if (el) height.value = el.clientHeight
  }

  function onScroll() {
    const el = container.value
    if (el) scrollTop.value = el.scrollTop
  }

  function setScroll(top: number) {
    scrollTop.value = top
    const el = container.value
    if (el && el.scrollTop !== top) el.scrollTop = top
  }

  /** Scrolls just enough to show row `index`, after the next render. */
  async function reveal(index: number) {
    await nextTick()
    measure()
    setScroll(revealScrollTop(scrollTop.value, height.value, index, rowHeight))
  }

  watch(rowCount, async () => {
    await nextTick()
    measure()
    const clamped = clampScrollTop(scrollTop.value, height.value, rowCount.value, rowHeight)
    if (clamped !== scrollTop.value) setScroll(clamped)
  })
  useResizeObserver(container, measure)
  useEventListener(window, 'resize', measure)

  return { win, onScroll, reveal, measure }
}
