// The chart library with only what the line charts draw. Imported on the first chart, so that
// pages without one never evaluate it.
import { init, use } from 'echarts/core'
import { LineChart } from 'echarts/charts'
import { DataZoomInsideComponent, GridComponent, TooltipComponent } from 'echarts/components'
import { CanvasRenderer } from 'echarts/renderers'

use([LineChart, GridComponent, TooltipComponent, DataZoomInsideComponent, CanvasRenderer])

export { init }
export type { ECharts } from 'echarts/core'
