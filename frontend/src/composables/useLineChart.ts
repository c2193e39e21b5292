// One chart instance on an element, made on the first draw and resized with its element.
import { onBeforeUnmount, shallowRef, type Ref } from 'vue'
import { useResizeObserver } from '@vueuse/core'
import type { ECharts } from '../lib/echartsSetup'

type ChartOption = Parameters<ECharts['setOption']>[0]

export function useLineChart(el: Ref<HTMLElement | null>) {
  const chart = shallowRef<ECharts | null>(null)
  let disposed = false

  /** Replaces the whole option set; makes the chart on the first call. */
  async function draw(option: object): Promise<void> {
    const target = el.value
    if (!target) return
    if (!chart.value) {
      const { init } = await import('../lib/echartsSetup')
      if (disposed) return
      // Another draw may have made it while the library loaded.
      chart.value ??= init(target)
    }
    chart.value.setOption(option as ChartOption, { notMerge: true })
  }

  useResizeObserver(el, () => chart.value?.resize())
  onBeforeUnmount(() => {
    disposed = true
    chart.value?.dispose()
    chart.value = null
  })

  return { chart, draw }
}
