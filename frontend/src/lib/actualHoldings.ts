// The real-holdings table: each holding beside its fund's scores and ranks in the loaded ranking.
import type { ActualHoldingView, FundRankingRow } from '../api/funds'
import { competitionRanks, filterFunds } from './fundRanking'
import { formatPercent, formatScorePercent, scoreGrade, type ScoreGrade } from './format'

/** The notional amount of every purchase; only the profit ratio means anything. */
export const NOTIONAL_AMOUNT = 1000

/** At most this many funds are offered in the add dialog. */
export const MAX_CANDIDATES = 120

// Sort keys of holdings whose fund the loaded ranking does not hold.
const NO_SCORE = -1
const NO_RANK = 9999999

export interface HoldingTableRow {
  holding: ActualHoldingView
  code: string
  name: string
  /** The fund of the ranking, when it lists the holding's fund. */
  inList: boolean
  stabilityText: string
  grade: ScoreGrade | null
  stabilityRankText: string
  drawdownText: string
  drawdownRankText: string
  catchUpText: string
  catchUpRankText: string
  pnlText: string
  pnlColor: string
  buyDateText: string
  navDateText: string
  // Sort keys
  fundKey: string
  stabilityKey: number
  stabilityRankKey: number
  drawdownKey: number
  drawdownRankKey: number
  catchUpKey: number
  catchUpRankKey: number
  pnlKey: number
  buyDateKey: string
}

export interface FundRanks {
  total: Map<string, number>
  drawdown: Map<string, number>
  catchUp: Map<string, number>
}

function finite(v: number | null | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v)
}

export function fundRanks(funds: readonly FundRankingRow[], total?: Map<string, number>): FundRanks {
  return {
    total: total ?? competitionRanks(funds, 'score'),
    drawdown: competitionRanks(funds, 'drawdown_score'),
    catchUp: competitionRanks(funds, 'catch_up_score'),
  }
}

/** Red for a profit or none, green for a loss. */
export function pnlColor(rate: number | null | undefined): string {
  if (!finite(rate)) return ''
  return rate >= 0 ? '#d64545' : '#1a7f5a'
}

export function holdingTableRows(
  holdings: readonly ActualHoldingView[],
  funds: readonly FundRankingRow[],
  ranks: FundRanks,
): HoldingTableRow[] {
  const byCode = new Map<string, FundRankingRow>()
  for (const f of funds) if (!byCode.has(f.code)) byCode.set(f.code, f)
  const percentOr = (v: number | null | undefined, none: string) => (finite(v) ? formatScorePercent(v) : none)
  const rankText = (r: number | undefined) => (r === undefined ? '—' : String(r))
  return holdings.map((h) => {
    const fund = byCode.get(h.fund_code)
    const rank = (m: Map<string, number>) => (fund ? m.get(fund.code) : undefined)
    const total = rank(ranks.total)
    const drawdown = rank(ranks.drawdown)
    const catchUp = rank(ranks.catchUp)
    return {
      holding: h,
      code: h.fund_code,
      name: h.fund_name || '未命名基金',
      inList: fund !== undefined,
      stabilityText: fund ? percentOr(fund.score, '—') : '暂无',
      grade: fund && finite(fund.score) ? scoreGrade(fund.score) : null,
      stabilityRankText: rankText(total),
      drawdownText: percentOr(fund?.drawdown_score, '—'),
      drawdownRankText: rankText(drawdown),
      catchUpText: percentOr(fund?.catch_up_score, '—'),
      catchUpRankText: rankText(catchUp),
      pnlText: finite(h.pnl_rate) ? formatPercent(h.pnl_rate) : '—',
      pnlColor: pnlColor(h.pnl_rate),
      buyDateText: `买入：${h.last_buy_date}`,
      navDateText: `估值：${h.latest_nav_date}`,
      fundKey: (h.fund_name || h.fund_code).toLowerCase(),
      stabilityKey: fund && finite(fund.score) ? fund.score : NO_SCORE,
      stabilityRankKey: total ?? NO_RANK,
      drawdownKey: fund && finite(fund.drawdown_score) ? fund.drawdown_score : NO_SCORE,
      drawdownRankKey: drawdown ?? NO_RANK,
      catchUpKey: fund && finite(fund.catch_up_score) ? fund.catch_up_score : NO_SCORE,
      catchUpRankKey: catchUp ?? NO_RANK,
      pnlKey: finite(h.pnl_rate) ? h.pnl_rate : -Infinity,
      buyDateKey: h.last_buy_date || '',
    }
  })
}

/** The funds the add dialog offers for a search text: the first 120 matches in list order. */
export function holdingCandidates<T extends { code: string; name: string }>(funds: readonly T[], text: string): T[] {
  return filterFunds(funds, text).slice(0, MAX_CANDIDATES)
}

/** A local date as "YYYY-MM-DD". */
export function localDateText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}
