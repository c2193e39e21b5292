// The fund history chart of the ranking tab: the return line, the period ranks placed on the
// last date of their period, and the chart's option set.
import type { FundHistoryDetail, PricePoint } from '../api/funds'

const DAY_MS = 86_400_000

function pad2(n: number): string {
  return String(n).padStart(2, '0')
}

/** "{ISO week-year}-W{week}" of a "YYYY-MM-DD" text: 2021-01-03 → "2020-W53". */
export function isoWeekKey(date: string): string {
  const [y, m, d] = date.split('-').map(Number)
  const day = Date.UTC(y, m - 1, d)
  if (Number.isNaN(day)) return date
  const weekday = (new Date(day).getUTCDay() + 6) % 7 // Monday 0
  // The week belongs to the year of its Thursday.
  const thursday = new Date(day + (3 - weekday) * DAY_MS)
  const year = thursday.getUTCFullYear()
  const week = 1 + Math.floor((thursday.getTime() - Date.UTC(year, 0, 1)) / (7 * DAY_MS))
  return `${year}-W${pad2(week)}`
}

/** The period a date falls in: its ISO week for "week", else its year and month. */
export function periodKey(date: string, unit: string): string {
  return unit === 'week' ? isoWeekKey(date) : date.slice(0, 7)
}

/**
 * The rank series over `dates`: each period keeps the last of its dates, and the last k periods
 * (k ranks, oldest first) take the ranks in order; every other date has no value. Ranks that are
 * not finite numbers leave their date empty.
 */
export function placeRanks(
  dates: readonly string[],
  ranks: ReadonlyArray<number | null>,
  unit: string | null | undefined,
): Array<number | null> {
  const lastIndexByKey = new Map<string, number>()
  dates.forEach((date, i) => lastIndexByKey.set(periodKey(date, unit || 'month'), i))
  // A Map keeps its keys in the order they were first set: the order of each period's first date.
  const periodEnds = [...lastIndexByKey.values()]
  const series: Array<number | null> = dates.map(() => null)
  const placed = periodEnds.slice(-ranks.length)
  const skipped = ranks.length - placed.length
  placed.forEach((index, i) => {
    const rank = ranks[skipped + i]
    if (typeof rank === 'number' && Number.isFinite(rank)) series[index] = rank
  })
  return series
}

function round4(v: number): number {
  return Math.round(v * 1e4) / 1e4
}

/** Each point's return since the first point, in percent; all 0 when the first NAV is 0 or missing. */
export function returnSeries(points: readonly PricePoint[]): Array<number | null> {
  const first = points[0]?.nav
  if (typeof first !== 'number' || !Number.isFinite(first) || first === 0) return points.map(() => 0)
  return points.map((p) =>
    typeof p.nav === 'number' && Number.isFinite(p.nav) ? round4((p.nav / first - 1) * 100) : null,
  )
}

/** The bottom of the inverted rank axis: the largest positive finite rank, at least 1. */
export function rankAxisMax(ranks: ReadonlyArray<number | null>): number {
  let max = 1
  for (const r of ranks) if (typeof r === 'number' && Number.isFinite(r) && r > 0) max = Math.max(max, Math.ceil(r))
  return max
}

export interface ChartColors {
  line: string
  lineSoft: string
  lineFade: string
  scoreLine: string
  axisLabel: string
  split: string
  axisLine: string
  tooltipBg: string
  tooltipText: string
  tooltipBorder: string
}

/** The chart colours from the `--vq-chart-*` properties of an element's style. */
export function readChartColors(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): ChartColors {
  const v = (name: string) => style.getPropertyValue(`--vq-chart-${name}`).trim()
  return {
    line: v('line'),
    lineSoft: v('line-soft'),
    lineFade: v('line-fade'),
    scoreLine: v('score-line'),
    axisLabel: v('axis-label'),
    split: v('split'),
    axisLine: v('axis-line'),
    tooltipBg: v('tooltip-bg'),
    tooltipText: v('tooltip-text'),
    tooltipBorder: v('tooltip-border'),
  }
}

export const RETURN_SERIES_NAME = '收益率'
export const RANK_SERIES_NAME = '分期盈利排行'

export interface TooltipParam {
  axisValueLabel?: string
  axisValue?: string | number
  seriesName?: string
  marker?: string | object
  value?: unknown
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

/** The axis tooltip: the date, then one line per series with a value on it. */
export function formatHistoryTooltip(params: TooltipParam | TooltipParam[]): string {
  const list = Array.isArray(params) ? params : [params]
  if (list.length === 0) return ''
  const lines = [escapeHtml(String(list[0].axisValueLabel ?? list[0].axisValue ?? ''))]
  for (const p of list) {
    const value = Array.isArray(p.value) ? p.value[p.value.length - 1] : p.value
    if (typeof value !== 'number' || !Number.isFinite(value)) continue
    const marker = typeof p.marker === 'string' ? p.marker : ''
    lines.push(
      p.seriesName === RANK_SERIES_NAME
        ? `${marker}${RANK_SERIES_NAME}: 第${Math.round(value)}名`
        : `${marker}${escapeHtml(p.seriesName ?? '')}: ${value.toFixed(2)}%`,
    )
  }
  return lines.join('<br/>')
}

/** The whole option set of the history chart; it replaces the previous one. */
export function buildHistoryChartOption(history: FundHistoryDetail, colors: ChartColors) {
  const dates = history.points.map((p) => p.date)
  const ranks = history.metrics?.period_profit_ranks ?? []
  const axisLabel = { color: colors.axisLabel }
  const splitLine = { lineStyle: { color: colors.split } }
  return {
    animation: true,
    animationDuration: 380,
    animationEasing: 'cubicOut',
    grid: { left: 58, right: 32, top: 32, bottom: 32 },
    tooltip: {
      trigger: 'axis',
      backgroundColor: colors.tooltipBg,
      borderColor: colors.tooltipBorder,
      textStyle: { color: colors.tooltipText },
      formatter: formatHistoryTooltip,
    },
    dataZoom: [{ type: 'inside', throttle: 50 }],
    xAxis: {
      type: 'category',
      data: dates,
      boundaryGap: false,
      axisLine: { lineStyle: { color: colors.axisLine } },
      axisLabel: { ...axisLabel, showMinLabel: true, showMaxLabel: true, hideOverlap: true },
    },
    yAxis: [
      {
        type: 'value',
        name: '收益率',
        scale: true,
        nameTextStyle: axisLabel,
        axisLabel: { ...axisLabel, formatter: (v: number) => `${v.toFixed(2)}%` },
        splitLine,
      },
      {
        type: 'value',
        name: '排名',
        min: 1,
        max: rankAxisMax(ranks),
        inverse: true,
        minInterval: 1,
        nameTextStyle: axisLabel,
        axisLabel: { ...axisLabel, formatter: (v: number) => `第${v}名` },
        splitLine: { show: false },
      },
    ],
    series: [
      {
        name: RETURN_SERIES_NAME,
        type: 'line',
        yAxisIndex: 0,
        data: returnSeries(history.points),
        smooth: true,
        showSymbol: false,
        z: 2,
        lineStyle: { width: 2.3, color: colors.line },
        itemStyle: { color: colors.line },
        areaStyle: {
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: colors.lineSoft },
              { offset: 1, color: colors.lineFade },
            ],
          },
        },
      },
      {
        name: RANK_SERIES_NAME,
        type: 'line',
        yAxisIndex: 1,
        data: placeRanks(dates, ranks, history.metrics?.period_unit),
        smooth: true,
        showSymbol: false,
        symbol: 'circle',
        symbolSize: 8,
        connectNulls: true,
        z: 3,
        lineStyle: { width: 2, color: colors.scoreLine },
        itemStyle: { color: colors.scoreLine },
      },
    ],
  }
}
