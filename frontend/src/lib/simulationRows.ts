// Rows that the simulation views derive from a dashboard: board columns, holding cards, trades.

import type {
  FundRankingRow,
  SimulationHoldingView,
  SimulationTradeRecord,
} from './simulationTypes'

export type ScoreKey = 'score' | 'catch_up_score' | 'drawdown_score'

export const BOARD_COLUMNS: readonly { title: string; key: ScoreKey }[] = [
  { title: '稳定分', key: 'score' },
  { title: '补涨分', key: 'catch_up_score' },
  { title: '回撤分', key: 'drawdown_score' },
]

function sortValue(value: number | null | undefined): number {
  return typeof value === 'number' && !Number.isNaN(value) ? value : -Infinity
}

/** The rows by one score, highest first; equal scores (and missing ones) keep their order. */
export function sortRowsByScore(rows: readonly FundRankingRow[], key: ScoreKey): FundRankingRow[] {
  return rows
    .map((row, index) => ({ row, index, value: sortValue(row[key]) }))
    .sort((a, b) => (a.value === b.value ? a.index - b.index : a.value < b.value ? 1 : -1))
    .map((entry) => entry.row)
}

/** "{name} ({code})" with the code standing in for an empty name; empty without a code. */
export function fundTitle(name: string | undefined, code: string | undefined): string {
  if (!code) return ''
  return `${name || code} (${code})`
}

export interface ScoreRank {
  rank: number
  value: number | null
}

export interface HoldingCard {
  code: string
  name: string
  lots: SimulationHoldingView[]
  sellable: boolean
  /** Null when the fund is not among the rankings. */
  ranks: { score: ScoreRank; drawdown: ScoreRank; catchUp: ScoreRank } | null
}

function rankMap(rows: readonly FundRankingRow[], key: ScoreKey): Map<string, number> {
  const ranks = new Map<string, number>()
  sortRowsByScore(rows, key).forEach((row, i) => {
    if (!ranks.has(row.code)) ranks.set(row.code, i + 1)
  })
  return ranks
}

export function buildHoldingCards(
  holdings: readonly SimulationHoldingView[],
  rankings: readonly FundRankingRow[],
): HoldingCard[] {
  const byCode = new Map<string, SimulationHoldingView[]>()
  for (const lot of holdings) {
    const lots = byCode.get(lot.fund_code)
    if (lots) lots.push(lot)
    else byCode.set(lot.fund_code, [lot])
  }
  const rowByCode = new Map<string, FundRankingRow>()
  for (const row of rankings) if (!rowByCode.has(row.code)) rowByCode.set(row.code, row)
  const scoreRanks = rankMap(rankings, 'score')
  const drawdownRanks = rankMap(rankings, 'drawdown_score')
  const catchUpRanks = rankMap(rankings, 'catch_up_score')

  return [...byCode].map(([code, lots]) => {
    let earliest = lots[0]
    for (const lot of lots) if (lot.buy_date < earliest.buy_date) earliest = lot
    const row = rowByCode.get(code)
    return {
      code,
      name: earliest.fund_name,
      lots,
      sellable: lots.some((lot) => lot.can_sell),
      ranks: row
        ? {
            score: { rank: scoreRanks.get(code)!, value: row.score },
            drawdown: { rank: drawdownRanks.get(code)!, value: row.drawdown_score },
            catchUp: { rank: catchUpRanks.get(code)!, value: row.catch_up_score },
          }
        : null,
    }
  })
}

export interface TradeRow {
  id: string
  isBuy: boolean
  label: string
  fundName: string
  fundCode: string
  buyDate: string
  sellDate: string
  profit: number
  profitRate: number
}

export function buildTradeRows(trades: readonly SimulationTradeRecord[]): TradeRow[] {
  const buyDates = new Map<string, string>()
  for (const trade of trades) {
    if (trade.action === 'buy' && !buyDates.has(trade.holding_id)) buyDates.set(trade.holding_id, trade.date)
  }
  return trades.map((trade) => {
    const isBuy = trade.action === 'buy'
    return {
      id: trade.id,
      isBuy,
      label: isBuy ? '买入' : '卖出',
      fundName: trade.fund_name || '未命名基金',
      fundCode: trade.fund_code,
      buyDate: isBuy ? trade.date : (buyDates.get(trade.holding_id) ?? '-'),
      sellDate: trade.action === 'sell' ? trade.date : '-',
      profit: isBuy ? 0 : trade.pnl,
      profitRate: isBuy ? 0 : trade.pnl_rate,
    }
  })
}

/** Fill of the multi-day progress bar, in per cent. */
export function progressPercent(current: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(100, Math.round((current / total) * 100))
}
