import { describe, expect, it } from 'vitest'
import {
  animationOptions,
  assetChartOption,
  fundChartOption,
  fundReturnSeries,
  readChartTheme,
  type ChartTheme,
} from '../../src/lib/simulationCharts'

const theme: ChartTheme = {
  line: '#4ecdc4',
  lineSoft: 'rgba(78, 205, 196, .35)',
  lineFade: 'rgba(78, 205, 196, .04)',
  assetLine: '#f0c14d',
  axisLabel: '#708d81',
  split: 'rgba(112, 141, 129, .2)',
  axisLine: '#264653',
  tooltipBg: 'rgba(11, 30, 33, .95)',
  tooltipText: '#f7fff7',
  tooltipBorder: 'rgba(78, 205, 196, .25)',
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any

describe('fundReturnSeries', () => {
  it.each([
    ['against the first NAV, 4 decimals', [1.2, 1.32, 1.08, 1.234567], [0, 10, -10, 2.8806]],
    ['first NAV 0 is flat', [0, 1, 2], [0, 0, 0]],
    ['first NAV missing is flat', [null, 1, 2], [0, 0, 0]],
    ['no points', [], []],
  ])('%s', (_name, navs, expected) => {
    const points = navs.map((nav, i) => ({ date: `2024-01-0${i + 1}`, nav }))
    expect(fundReturnSeries(points)).toEqual(expected)
  })
})

describe('animationOptions', () => {
  it.each([
    [0, true],
    [259, true],
    [260, false],
    [10_000, false],
  ])('%s points animate: %s', (n, animated) => {
    expect(animationOptions(n, 400).animation).toBe(animated)
  })

  it('delays point i by min(5i, max) ms over 850 ms', () => {
    const a = animationOptions(10, 420) as Any
    expect(a.animationDuration).toBe(850)
    expect([0, 1, 84, 85, 200].map(a.animationDelay)).toEqual([0, 5, 420, 420, 420])
  })
})

describe('chart options', () => {
  it('draws the asset chart from the snapshots', () => {
    const o = assetChartOption(
      [
        { date: '2024-01-01', cash_available: 0, cash_pending: 0, holdings_value: 0, total_value: 0, return_rate: 0 },
        { date: '2024-01-02', cash_available: 0, cash_pending: 0, holdings_value: 0, total_value: 0, return_rate: 0.0123456 },
      ],
      theme,
    ) as Any
    const s = o.series[0]
    expect(s).toMatchObject({ name: '收益率', smooth: true, showSymbol: false, sampling: 'lttb' })
    expect(s.lineStyle).toEqual({ width: 2, color: '#f0c14d' })
    expect(s.data).toEqual([['2024-01-01', 0], ['2024-01-02', 1.2346]])
    expect(o.grid).toEqual({ left: 56, right: 26, top: 34, bottom: 28 })
    expect(o.xAxis.type).toBe('time')
    expect(o.xAxis.axisLabel.formatter).toBe('{yyyy}-{MM}')
    expect(o.yAxis.axisLabel.formatter(1.5)).toBe('1.50%')
    expect(o.tooltip.valueFormatter(-0.126)).toBe('-0.13%')
    expect(o.dataZoom).toEqual([{ type: 'inside', throttle: 50 }])
    expect(o.backgroundColor).toBe('transparent')
    expect(o.animationDelay(100)).toBe(400)
  })

  it('draws the fund chart with its area gradient and no animation for long histories', () => {
    const points = Array.from({ length: 300 }, (_, i) => ({ date: `d${i}`, nav: 1 + i / 100 }))
    const o = fundChartOption(points, theme) as Any
    const s = o.series[0]
    expect(s.lineStyle).toEqual({ width: 2.2, color: '#4ecdc4' })
    expect(s.sampling).toBe('lttb')
    expect(s.areaStyle.color.colorStops).toEqual([
      { offset: 0, color: theme.lineSoft },
      { offset: 1, color: theme.lineFade },
    ])
    expect(o.xAxis).toMatchObject({ type: 'category', boundaryGap: false })
    expect(o.xAxis.data).toHaveLength(300)
    expect(o.yAxis.scale).toBe(true)
    expect(o.grid).toEqual({ left: 58, right: 24, top: 28, bottom: 28 })
    expect(o.animation).toBe(false)
  })

  it('reads the colours from the theme properties', () => {
    const values: Record<string, string> = { '--vq-chart-line': ' #123456 ', '--vq-chart-asset-line': '#abcdef' }
    const t = readChartTheme({ getPropertyValue: (name: string) => values[name] ?? '' })
    expect(t.line).toBe('#123456')
    expect(t.assetLine).toBe('#abcdef')
  })
})
