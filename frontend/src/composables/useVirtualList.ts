// The rows of a long list that are on screen, with an overscan on each side; the others are
// stood for by a spacer of their height.
import { computed, nextTick, onMounted, ref, watch, type Ref } from 'vue'
import { useEventListener } from '@vueuse/core'
import { virtualWindow } from '../lib/virtualList'

export function useVirtualList<T>(
  container: Ref<HTMLElement | null>,
  items: Ref<readonly T[]>,
  rowHeight: number,
  overscan: number,
) {
  const scrollTop = ref(0)
  const height = ref(0)

  function measure(): void {
    const el = container.value
    // A hidden tab measures 0; its last height holds until it is shown again.
    if (el && el.getClientRects().length > 0) height.value = el.clientHeight
  }

  onMounted(measure)
  useEventListener(window, 'resize', measure)
  watch(
    () => items.value.length,
    () => void nextTick(measure),
  )
  useEventListener(container, 'scroll', () => (scrollTop.value = container.value?.scrollTop ?? 0), { passive: true })

  const range = computed(() => virtualWindow(scrollTop.value, height.value, items.value.length, rowHeight, overscan))
  // Separate numbers, so that a scroll within one row re-renders nothing.
  const start = computed(() => range.value.start)
  const end = computed(() => range.value.end)
  const offset = computed(() => range.value.offset)
  const total = computed(() => range.value.total)
  const visible = computed(() => items.value.slice(start.value, end.value))

  function scrollToTop(): void {
    if (container.value) container.value.scrollTop = 0
    scrollTop.value = 0
  }

  return { visible, start, offset, total, measure, scrollToTop }
}
