import { describe, expect, it } from 'vitest'
import type { FundRankingRow } from '../src/api/funds'
import {
  competitionRanks,
  filterFunds,
  fundListCountLabel,
  historyHeading,
  historySubline,
  leaderboardBanner,
  scoreText,
  sortFunds,
  type FundListSort,
} from '../src/lib/fundRanking'

function row(code: string, fields: Partial<FundRankingRow> = {}): FundRankingRow {
  return {
    code,
    name: `基金${code}`,
    score: 0.5,
    catch_up_score: 0.5,
    drawdown_score: 0.5,
    ath_score: null,
    daily_change_rate: 0,
    metrics: { score: 0.5, total_profit_rank: 1, profitable_periods: 6, period_profit_ranks: [], period_unit: 'month' },
    remote_only: true,
    ...fields,
  }
}

const codes = (rows: FundRankingRow[]) => rows.map((r) => r.code)

describe('competition ranks', () => {
  const funds = [row('a', { score: 0.7 }), row('b', { score: 0.8 }), row('c', { score: 0.8 })]

  it.each<FundListSort>(['total', 'catch_up', 'drawdown', 'ath'])('share a number for equal scores whatever the list order (%s)', (sort) => {
    const ranks = competitionRanks(sortFunds(funds, sort), 'score')
    expect(Object.fromEntries(ranks)).toEqual({ b: 1, c: 1, a: 3 })
  })

  it('count every fund before a new score, also after a run of ties', () => {
    const ranks = competitionRanks(
      [row('a', { score: 0.9 }), row('b', { score: 0.9 }), row('c', { score: 0.9 }), row('d', { score: 0.1 }), row('e', { score: null })],
      'score',
    )
    expect([...ranks.values()]).toEqual([1, 1, 1, 4, 5])
    expect(competitionRanks([], 'score').size).toBe(0)
  })
})

describe('search', () => {
  const funds = [row('110011', { name: '易方达Alpha成长A' }), row('000001', { name: '华夏Beta' }), row('161725', { name: 'alphabet指数' })]

  it.each([
    ['ALPHA', ['110011', '161725']],
    ['  beta ', ['000001']],
    ['0001', ['000001']],
    ['成长', ['110011']],
    ['', ['110011', '000001', '161725']],
    ['   ', ['110011', '000001', '161725']],
    ['无此基金', []],
  ])('%j finds %j in list order', (text, expected) => {
    expect(codes(filterFunds(funds, text))).toEqual(expected)
  })

  it('count label follows the hits', () => {
    expect(fundListCountLabel(filterFunds(funds, 'alpha').length)).toBe('2 只')
    expect(fundListCountLabel(0)).toBe('0 只')
  })
})

describe('orders', () => {
  const funds = [
    row('001', { score: 0.6, catch_up_score: 0.2, drawdown_score: 0.9, ath_score: null }),
    row('002', { score: 0.8, catch_up_score: 0.2, drawdown_score: 0.3, ath_score: 0.95 }),
    row('003', { score: 0.6, catch_up_score: 0.7, drawdown_score: 0.3, ath_score: 0.95 }),
    row('004', { score: 0.9, catch_up_score: 0.1, drawdown_score: 0.5, ath_score: null }),
    row('005', { score: 0.1, catch_up_score: 0.7, drawdown_score: 0.9, ath_score: 0.99 }),
  ]

  it.each<[FundListSort, string[]]>([
    ['total', ['004', '002', '001', '003', '005']],
    ['catch_up', ['003', '005', '001', '002', '004']],
    ['drawdown', ['001', '005', '004', '002', '003']],
    // Rows without an ATH score come last, in their list order.
    ['ath', ['005', '002', '003', '001', '004']],
  ])('%s keeps ties in list order', (sort, expected) => {
    expect(codes(sortFunds(funds, sort))).toEqual(expected)
    expect(codes(funds)).toEqual(['001', '002', '003', '004', '005'])
  })

  it('ath puts a not-a-number score with the rows without one', () => {
    const rows = [row('x', { ath_score: Number.NaN }), row('y', { ath_score: 0.1 })]
    expect(codes(sortFunds(rows, 'ath'))).toEqual(['y', 'x'])
    expect(scoreText(rows[0], 'ath')).toBe('—')
  })
})

describe('banner', () => {
  const top = row('009', { score: 0.8123, catch_up_score: 0.5, drawdown_score: 0.25, ath_score: 0.987 })

  it.each<[FundListSort, FundRankingRow[], { title: string; detail: string }]>([
    ['total', [top], { title: '榜首稳定分', detail: '81.23 分' }],
    ['catch_up', [top], { title: '榜首补涨分', detail: '50.00 分' }],
    ['drawdown', [top], { title: '榜首回撤分', detail: '25.00 分' }],
    ['ath', [top], { title: '榜首 ATH 分', detail: '0.99 分' }],
    ['ath', [row('x', { ath_score: null })], { title: '榜首 ATH 分', detail: '—' }],
    ['total', [], { title: '榜首稳定分', detail: '—' }],
    ['ath', [], { title: '榜首 ATH 分', detail: '—' }],
  ])('%s of %j', (sort, rows, expected) => {
    expect(leaderboardBanner(rows, sort)).toEqual(expected)
  })
})

describe('heading and sub-line', () => {
  it.each([
    [' 历史名 ', '行名', '001', '历史名'],
    ['  ', ' 行名 ', '001', '行名'],
    [undefined, undefined, '001', '001'],
    [undefined, undefined, '', '未选择基金'],
  ])('history %j, row %j, code %j → %j', (historyName, rowName, code, expected) => {
    expect(historyHeading(historyName, rowName, code)).toBe(expected)
  })

  it.each([
    [' 002 ', '001', '002'],
    [undefined, '001', '001'],
    [undefined, '', '-'],
  ])('history code %j, selected %j → %j', (historyCode, code, expected) => {
    expect(historySubline(historyCode, code)).toBe(expected)
  })
})
