// The fund index, fund history and actual-holdings commands, with the records they answer.
import { invoke } from '../shell'
import type { RankingPeriod } from '../lib/query'

export interface ScoreBreakdown {
  score: number | null
  total_profit_rank: number
  profitable_periods: number
  period_profit_ranks: Array<number | null>
  period_unit: string
}

export interface FundRankingRow {
  code: string
  name: string
  score: number | null
  catch_up_score: number | null
  drawdown_score: number | null
  ath_score: number | null
  daily_change_rate: number | null
  metrics: ScoreBreakdown
  remote_only: boolean
}

export interface PricePoint {
  date: string
  nav: number | null
}

export interface FundHistoryDetail {
  code: string
  name: string
  points: PricePoint[]
  metrics: ScoreBreakdown
}

export interface FundHistoryResultPayload {
  code: string
  period: string
  history: FundHistoryDetail | null
  error: string | null
}

export interface ActualHoldingView {
  fund_code: string
  fund_name: string
  principal_total: number | null
  shares_total: number | null
  last_buy_date: string
  latest_nav_date: string
  latest_nav: number | null
  market_value: number | null
  pnl_amount: number | null
  pnl_rate: number | null
}

export const FUND_HISTORY_RESULT = 'fund-history-result'

export function getFundIndexFromServer(token: string, sortBy: string): Promise<FundRankingRow[]> {
  return invoke<FundRankingRow[]>('get_fund_index_from_server', { token, sortBy })
}

/** Answers null; the history arrives as the event "fund-history-result". */
export function requestFundHistory(
  token: string,
  code: string,
  period: RankingPeriod,
  metrics: ScoreBreakdown | null,
  name: string,
): Promise<null> {
  return invoke<null>('get_fund_history', { token, code, period, metrics, name })
}

export function listActualHoldings(token: string): Promise<ActualHoldingView[]> {
  return invoke<ActualHoldingView[]>('list_actual_holdings', { token })
}

export function upsertActualHolding(
  token: string,
  fundCode: string,
  fundName: string | null,
  amount: number,
  buyDate: string,
): Promise<ActualHoldingView[]> {
  return invoke<ActualHoldingView[]>('upsert_actual_holding', {
    token,
    fundCode,
    fundName,
    amount,
    buyDate,
  })
}

export function deleteActualHolding(token: string, fundCode: string): Promise<ActualHoldingView[]> {
  return invoke<ActualHoldingView[]>('delete_actual_holding', { token, fundCode })
}
