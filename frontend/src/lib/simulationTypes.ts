// JSON forms of the simulation results as the back end answers them. Every number may arrive as
// null when it was not finite.

import type { FundRankingRow, PricePoint, ScoreBreakdown } from '../api/funds'
import { RANKING_PERIODS, type RankingPeriod } from './query'

export type { FundRankingRow, PricePoint, ScoreBreakdown } from '../api/funds'
export type { RankingPeriod } from './query'

export interface SimulationProjectSummary {
  id: string
  name: string
  start_date: string
  current_date: string
  latest_date: string
  total_value: number | null
  return_rate: number | null
}

export interface SimulationHoldingView {
  id: string
  fund_code: string
  fund_name: string
  buy_date: string
  buy_nav: number
  shares: number
  principal: number
  current_nav: number
  market_value: number
  pnl: number
  hold_days: number
  sell_fee_rate: number
  sell_fee_amount: number
  can_sell: boolean
}

export interface SimulationTradeRecord {
  id: string
  date: string
  action: string
  fund_code: string
  fund_name: string
  holding_id: string
  shares: number
  nav: number
  amount: number
  fee: number
  net_amount: number
  cost: number
  pnl: number
  pnl_rate: number
  hold_days: number
}

export interface SimulationAssetSnapshot {
  date: string
  cash_available: number
  cash_pending: number
  holdings_value: number
  total_value: number
  return_rate: number | null
}

export interface SimulationDashboardView {
  id: string
  name: string
  start_date: string
  current_date: string
  latest_date: string
  ranking_period: string
  ranking_rule: string
  initial_capital: number
  cash_available: number
  cash_pending: number
  holdings_value: number
  total_value: number
  return_rate: number
  can_step_next_day: boolean
  realized_pnl: number
  realized_pnl_rate: number
  rankings: FundRankingRow[]
  holdings: SimulationHoldingView[]
  trade_history: SimulationTradeRecord[]
  asset_snapshots: SimulationAssetSnapshot[]
}

export interface SimulationFundHistory {
  code: string
  points: PricePoint[]
  metrics: ScoreBreakdown
}

export const RANKING_PERIOD_LABELS: Record<RankingPeriod, string> = {
  one_year: '近一年',
  two_years: '近两年',
  three_years: '近三年',
}

/** The label of a period text; the back end reads anything else as one year. */
export function rankingPeriodLabel(period: string | undefined): string {
  return RANKING_PERIOD_LABELS[RANKING_PERIODS.find((p) => p === period) ?? 'one_year']
}
