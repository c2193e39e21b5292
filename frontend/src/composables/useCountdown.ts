import { readonly, ref } from 'vue'
import { useIntervalFn } from '@vueuse/core'

/** Seconds counting down to 0 once a second; stops with the component that owns it. */
export function useCountdown() {
  const remaining = ref(0)
  const { pause, resume } = useIntervalFn(
    () => {
      remaining.value -= 1
      if (remaining.value <= 0) pause()
    },
    1000,
    { immediate: false },
  )
  return {
    remaining: readonly(remaining),
    start(seconds: number): void {
      pause()
      remaining.value = seconds
      resume()
    },
  }
}
