import { describe, expect, it } from 'vitest'
import type { ActualHoldingView, FundRankingRow } from '../src/api/funds'
import { fundRanks, holdingCandidates, holdingTableRows, localDateText, MAX_CANDIDATES, pnlColor } from '../src/lib/actualHoldings'

function fund(code: string, score: number, drawdown: number, catchUp: number, name = `基金${code}`): FundRankingRow {
  return {
    code,
    name,
    score,
    catch_up_score: catchUp,
    drawdown_score: drawdown,
    ath_score: null,
    daily_change_rate: 0,
    metrics: { score, total_profit_rank: 0, profitable_periods: 0, period_profit_ranks: [], period_unit: 'month' },
    remote_only: true,
  }
}

function holding(code: string, name: string, pnlRate: number | null): ActualHoldingView {
  return {
    fund_code: code,
    fund_name: name,
    principal_total: 1000,
    shares_total: 500,
    last_buy_date: '2025-03-04',
    latest_nav_date: '2026-12-14',
    latest_nav: 2,
    market_value: 1000,
    pnl_amount: 0,
    pnl_rate: pnlRate,
  }
}

describe('holding rows', () => {
  const funds = [fund('001', 0.8, 0.3, 0.9), fund('002', 0.8, 0.6, 0.2), fund('003', 0.5, 0.6, 0.4)]
  const rows = holdingTableRows(
    [holding('003', 'Gamma 成长', 0.1234), holding('999', '', -0.05), holding('002', '', 0)],
    funds,
    fundRanks(funds),
  )

  it('shows a listed fund with its scores and competition ranks', () => {
    expect(rows[0]).toMatchObject({
      name: 'Gamma 成长',
      stabilityText: '50.00',
      grade: 'C',
      stabilityRankText: '3',
      drawdownText: '60.00',
      drawdownRankText: '1',
      catchUpText: '40.00',
      catchUpRankText: '2',
      pnlText: '12.34%',
      pnlColor: '#d64545',
      buyDateText: '买入：2025-03-04',
      navDateText: '估值：2026-12-14',
      fundKey: 'gamma 成长',
      stabilityKey: 0.5,
      stabilityRankKey: 3,
      drawdownKey: 0.6,
      drawdownRankKey: 1,
      catchUpKey: 0.4,
      catchUpRankKey: 2,
      buyDateKey: '2025-03-04',
    })
    // Both score 0.8: they share rank 1.
    expect(rows[2]).toMatchObject({ stabilityRankText: '1', drawdownRankText: '1', fundKey: '002', name: '未命名基金' })
  })

  it('shows a fund missing from the list as 暂无 and — and sorts it after every ranked fund', () => {
    expect(rows[1]).toMatchObject({
      inList: false,
      name: '未命名基金',
      stabilityText: '暂无',
      grade: null,
      stabilityRankText: '—',
      drawdownText: '—',
      drawdownRankText: '—',
      catchUpText: '—',
      catchUpRankText: '—',
      stabilityKey: -1,
      drawdownKey: -1,
      catchUpKey: -1,
      stabilityRankKey: 9999999,
      drawdownRankKey: 9999999,
      catchUpRankKey: 9999999,
      pnlText: '-5.00%',
      pnlColor: '#1a7f5a',
    })
    const byRank = [...rows].sort((a, b) => a.stabilityRankKey - b.stabilityRankKey).map((r) => r.code)
    expect(byRank).toEqual(['002', '003', '999'])
  })

  it('shows every holding as 暂无 while the ranking is not loaded', () => {
    const [only] = holdingTableRows([holding('001', 'A', 0)], [], fundRanks([]))
    expect(only).toMatchObject({ stabilityText: '暂无', stabilityRankText: '—', drawdownText: '—', stabilityRankKey: 9999999 })
  })

  it.each([
    [0, '#d64545'],
    [0.5, '#d64545'],
    [-0.0001, '#1a7f5a'],
    [null, ''],
  ])('profit ratio %j is coloured %j', (rate, color) => {
    expect(pnlColor(rate)).toBe(color)
  })
})

describe('add dialog candidates', () => {
  const many = Array.from({ length: 300 }, (_, i) => fund(String(100000 + i), 0.5, 0.5, 0.5, i % 2 ? `Alpha ${i}` : `贝塔 ${i}`))

  it.each([
    ['', MAX_CANDIDATES, '100000'],
    ['ALPHA', MAX_CANDIDATES, '100001'],
    ['  贝塔 2', 56, '100002'],
    ['100299', 1, '100299'],
    ['无此基金', 0, undefined],
  ])('%j offers %i funds from %s on', (text, count, first) => {
    const offered = holdingCandidates(many, text)
    expect(offered).toHaveLength(count)
    expect(offered[0]?.code).toBe(first)
  })

  it('writes the local date', () => {
    expect(localDateText(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05')
  })
})
