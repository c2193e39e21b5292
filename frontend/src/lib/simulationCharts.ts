// Option sets of the simulation's asset chart and fund chart. Colours come from the theme's
// custom properties, read afresh for every draw.

import type { EChartsOption } from 'echarts'
import type { PricePoint, SimulationAssetSnapshot } from './simulationTypes'

export interface ChartTheme {
  line: string
  lineSoft: string
  lineFade: string
  assetLine: string
  axisLabel: string
  split: string
  axisLine: string
  tooltipBg: string
  tooltipText: string
  tooltipBorder: string
}

const THEME_PROPERTIES: Record<keyof ChartTheme, string> = {
  line: '--vq-chart-line',
  lineSoft: '--vq-chart-line-soft',
  lineFade: '--vq-chart-line-fade',
  assetLine: '--vq-chart-asset-line',
  axisLabel: '--vq-chart-axis-label',
  split: '--vq-chart-split',
  axisLine: '--vq-chart-axis-line',
  tooltipBg: '--vq-chart-tooltip-bg',
  tooltipText: '--vq-chart-tooltip-text',
  tooltipBorder: '--vq-chart-tooltip-border',
}

export function readChartTheme(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): ChartTheme {
  const theme = {} as ChartTheme
  for (const [key, property] of Object.entries(THEME_PROPERTIES)) {
    theme[key as keyof ChartTheme] = style.getPropertyValue(property).trim()
  }
  return theme
}

/** Below this many points the line draws itself in; from here on it appears at once. */
export const ANIMATION_POINT_LIMIT = 260

export function round4(value: number): number {
  return Math.round(value * 10000) / 10000
}

export function percentLabel(value: unknown): string {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? `${n.toFixed(2)}%` : '-'
}

export function animationOptions(pointCount: number, maxDelay: number) {
  if (pointCount >= ANIMATION_POINT_LIMIT) return { animation: false as const }
  return {
    animation: true as const,
    animationDuration: 850,
    animationDelay: (index: number) => Math.min(5 * index, maxDelay),
  }
}

export function assetChartPoints(snapshots: readonly SimulationAssetSnapshot[]): [string, number][] {
  return snapshots.map((s) => [s.date, round4((s.return_rate ?? 0) * 100)])
}

/** Return of each point against the first NAV, in per cent; flat at 0 without a first NAV. */
export function fundReturnSeries(points: readonly PricePoint[]): number[] {
  const first = points[0]?.nav
  if (typeof first !== 'number' || !Number.isFinite(first) || first === 0) return points.map(() => 0)
  return points.map((p) => round4(((p.nav ?? Number.NaN) / first - 1) * 100))
}

function commonOptions(theme: ChartTheme) {
  return {
    backgroundColor: 'transparent',
    textStyle: { color: theme.axisLabel },
    tooltip: {
      trigger: 'axis' as const,
      backgroundColor: theme.tooltipBg,
      borderColor: theme.tooltipBorder,
      textStyle: { color: theme.tooltipText },
      valueFormatter: percentLabel,
    },
    dataZoom: [{ type: 'inside' as const, throttle: 50 }],
  }
}

function valueAxis(theme: ChartTheme, scale: boolean) {
  return {
    type: 'value' as const,
    scale,
    axisLabel: { color: theme.axisLabel, formatter: percentLabel, hideOverlap: true },
    splitLine: { lineStyle: { color: theme.split } },
    axisLine: { lineStyle: { color: theme.axisLine } },
  }
}

export function assetChartOption(snapshots: readonly SimulationAssetSnapshot[], theme: ChartTheme): EChartsOption {
  const data = assetChartPoints(snapshots)
  return {
    ...commonOptions(theme),
    ...animationOptions(data.length, 400),
    grid: { left: 56, right: 26, top: 34, bottom: 28 },
    xAxis: {
      type: 'time',
      axisLabel: { color: theme.axisLabel, formatter: '{yyyy}-{MM}', hideOverlap: true },
      axisLine: { lineStyle: { color: theme.axisLine } },
      splitLine: { show: false },
    },
    yAxis: valueAxis(theme, false),
    series: [
      {
        type: 'line',
        name: '收益率',
        data,
        smooth: true,
        showSymbol: false,
        sampling: 'lttb',
        lineStyle: { width: 2, color: theme.assetLine },
        itemStyle: { color: theme.assetLine },
      },
    ],
  }
}

export function fundChartOption(points: readonly PricePoint[], theme: ChartTheme): EChartsOption {
  const data = fundReturnSeries(points)
  return {
    ...commonOptions(theme),
    ...animationOptions(data.length, 420),
    grid: { left: 58, right: 24, top: 28, bottom: 28 },
    xAxis: {
      type: 'category',
      data: points.map((p) => p.date),
      boundaryGap: false,
      axisLabel: { color: theme.axisLabel, hideOverlap: true },
      axisLine: { lineStyle: { color: theme.axisLine } },
    },
    yAxis: valueAxis(theme, true),
    series: [
      {
        type: 'line',
        data,
        smooth: true,
        showSymbol: false,
        sampling: 'lttb',
        lineStyle: { width: 2.2, color: theme.line },
        itemStyle: { color: theme.line },
        areaStyle: {
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: theme.lineSoft },
              { offset: 1, color: theme.lineFade },
            ],
          },
        },
      },
    ],
  }
}
