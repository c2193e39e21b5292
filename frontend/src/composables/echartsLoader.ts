// The chart library, set up when the first chart is drawn rather than when the page starts,
// with only the parts the charts use.

type EchartsCore = typeof import('echarts/core')

let loading: Promise<EchartsCore> | undefined

export function loadEcharts(): Promise<EchartsCore> {
  loading ??= (async () => {
    const [core, charts, components, renderers] = await Promise.all([
      import('echarts/core'),
      import('echarts/charts'),
      import('echarts/components'),
      import('echarts/renderers'),
    ])
    core.use([
      charts.LineChart,
      components.GridComponent,
      components.TooltipComponent,
      components.DataZoomInsideComponent,
      renderers.CanvasRenderer,
    ])
    return core
  })()
  return loading
}
