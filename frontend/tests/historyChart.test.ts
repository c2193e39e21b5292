import { describe, expect, it } from 'vitest'
import type { FundHistoryDetail } from '../src/api/funds'
import {
  buildHistoryChartOption,
  formatHistoryTooltip,
  isoWeekKey,
  periodKey,
  placeRanks,
  rankAxisMax,
  readChartColors,
  returnSeries,
  type ChartColors,
} from '../src/lib/historyChart'

/** Weekdays from `from` to `to`, as "YYYY-MM-DD". */
function weekdays(from: string, to: string): string[] {
  const out: string[] = []
  for (let t = Date.parse(`${from}T00:00:00Z`); t <= Date.parse(`${to}T00:00:00Z`); t += 86_400_000) {
    const d = new Date(t)
    if (d.getUTCDay() !== 0 && d.getUTCDay() !== 6) out.push(d.toISOString().slice(0, 10))
  }
  return out
}

describe('period keys', () => {
  it.each([
    ['2021-01-03', '2020-W53'],
    ['2021-01-04', '2021-W01'],
    ['2019-12-30', '2020-W01'],
    ['2024-12-29', '2024-W52'],
    ['2024-12-30', '2025-W01'],
    ['2016-01-03', '2015-W53'],
    ['2027-01-01', '2026-W53'],
    ['2024-06-10', '2024-W24'],
  ])('ISO week of %s is %s', (date, key) => {
    expect(isoWeekKey(date)).toBe(key)
    expect(periodKey(date, 'week')).toBe(key)
  })

  it.each([
    ['2021-01-03', 'month', '2021-01'],
    ['2024-12-30', 'quarter', '2024-12'],
    ['2024-02-29', '', '2024-02'],
  ])('%s by %j is %s', (date, unit, key) => {
    expect(periodKey(date, unit)).toBe(key)
  })
})

describe('rank placement', () => {
  const firstHalf = weekdays('2024-01-02', '2024-06-28')

  function placed(dates: string[], ranks: Array<number | null>, unit?: string) {
    const series = placeRanks(dates, ranks, unit)
    expect(series).toHaveLength(dates.length)
    return dates.flatMap((d, i) => (series[i] === null ? [] : [[d, series[i]]]))
  }

  it('puts monthly ranks on the last trading days of the newest months', () => {
    expect(placed(firstHalf, [5, 3], 'month')).toEqual([
      ['2024-05-31', 5],
      ['2024-06-28', 3],
    ])
    // No unit counts as months.
    expect(placed(firstHalf, [5, 3])).toEqual([
      ['2024-05-31', 5],
      ['2024-06-28', 3],
    ])
  })

  it('puts weekly ranks on the last date of each ISO week, across a year boundary', () => {
    const dates = ['2020-12-28', '2020-12-31', '2021-01-01', '2021-01-04', '2021-01-08', '2021-01-11']
    expect(placed(dates, [9, 7, 2], 'week')).toEqual([
      ['2021-01-01', 9],
      ['2021-01-08', 7],
      ['2021-01-11', 2],
    ])
  })

  it('skips ranks that are not numbers and keeps the others in their periods', () => {
    expect(placed(firstHalf, [4, null, 2], 'month')).toEqual([
      ['2024-04-30', 4],
      ['2024-06-28', 2],
    ])
  })

  it('gives more ranks than periods to the newest periods and none to an empty history', () => {
    expect(placed(weekdays('2024-05-01', '2024-06-28'), [8, 6, 5, 3], 'month')).toEqual([
      ['2024-05-31', 5],
      ['2024-06-28', 3],
    ])
    expect(placeRanks([], [1, 2], 'month')).toEqual([])
    expect(placed(firstHalf, [], 'month')).toEqual([])
  })

  it('keeps a period in the order of its first date when dates are out of order', () => {
    expect(placed(['2024-02-01', '2024-01-31', '2024-02-05'], [7, 1], 'month')).toEqual([
      ['2024-01-31', 1],
      ['2024-02-05', 7],
    ])
  })
})

describe('return series', () => {
  it.each([
    [[1, 1.1, 0.95, 1.23456789], [0, 10, -5, 23.4568]],
    [[0, 1, 2], [0, 0, 0]],
    [[null, 1, 2], [0, 0, 0]],
    [[2, null, 3], [0, null, 50]],
    [[], []],
  ])('NAVs %j give %j', (navs, expected) => {
    const points = navs.map((nav, i) => ({ date: `2024-01-${String(i + 1).padStart(2, '0')}`, nav }))
    expect(returnSeries(points)).toEqual(expected)
  })
})

describe('rank axis', () => {
  it.each([
    [[], 1],
    [[0], 1],
    [[3, 12.2, null, -40], 13],
    [[Number.POSITIVE_INFINITY, 7], 7],
  ])('ranks %j reach down to %i', (ranks, max) => {
    expect(rankAxisMax(ranks)).toBe(max)
  })
})

describe('tooltip', () => {
  it('lists the date, then each series with a value', () => {
    const text = formatHistoryTooltip([
      { axisValueLabel: '2024-05-31', seriesName: '收益率', marker: '<m1>', value: 12.34567 },
      { axisValueLabel: '2024-05-31', seriesName: '分期盈利排行', marker: '<m2>', value: 4.6 },
    ])
    expect(text).toBe('2024-05-31<br/><m1>收益率: 12.35%<br/><m2>分期盈利排行: 第5名')
  })

  it('leaves out a series without a value on the date', () => {
    const text = formatHistoryTooltip([
      { axisValue: '2024-05-30', seriesName: '收益率', marker: '', value: -1 },
      { axisValue: '2024-05-30', seriesName: '分期盈利排行', marker: '', value: null },
    ])
    expect(text).toBe('2024-05-30<br/>收益率: -1.00%')
  })
})

describe('option set', () => {
  const colors: ChartColors = readChartColors({
    getPropertyValue: (name: string) => ({ '--vq-chart-line': ' #4ecdc4', '--vq-chart-score-line': '#5f8fa4' })[name] ?? '',
  })
  const history: FundHistoryDetail = {
    code: '001',
    name: '基金',
    points: weekdays('2024-01-02', '2024-06-28').map((date, i) => ({ date, nav: 1 + i / 1000 })),
    metrics: { score: 0.5, total_profit_rank: 3, profitable_periods: 4, period_profit_ranks: [5, 3], period_unit: 'month' },
  }

  it('draws the return on the left axis and the inverted ranks on the right', () => {
    const option = buildHistoryChartOption(history, colors)
    expect(colors.line).toBe('#4ecdc4')
    type Loose = Record<string, any>
    const [returns, ranks] = option.series as Loose[]
    expect(returns.name).toBe('收益率')
    expect(returns.lineStyle).toEqual({ width: 2.3, color: '#4ecdc4' })
    expect(ranks.name).toBe('分期盈利排行')
    expect(ranks.yAxisIndex).toBe(1)
    expect(ranks.connectNulls).toBe(true)
    expect(ranks.z).toBeGreaterThan(returns.z)
    expect(ranks.data.filter((v: number | null) => v !== null)).toEqual([5, 3])
    const [left, right] = option.yAxis as Loose[]
    expect(left.name).toBe('收益率')
    expect(left.axisLabel.formatter(1.5)).toBe('1.50%')
    expect(right).toMatchObject({ name: '排名', min: 1, max: 5, inverse: true })
    expect(right.axisLabel.formatter(3)).toBe('第3名')
    expect(option.xAxis.data).toEqual(history.points.map((p) => p.date))
    expect(option.grid).toEqual({ left: 58, right: 32, top: 32, bottom: 32 })
    expect(option.dataZoom).toEqual([{ type: 'inside', throttle: 50 }])
  })

  it('draws a flat line at 0 for a first NAV of 0', () => {
    const flat = { ...history, points: history.points.map((p, i) => ({ ...p, nav: i === 0 ? 0 : p.nav })) }
    const data = buildHistoryChartOption(flat, colors).series[0].data as unknown[]
    expect(new Set(data)).toEqual(new Set([0]))
  })
})
