// Small record builders for the simulation tests.

import type {
  FundRankingRow,
  SimulationDashboardView,
  SimulationHoldingView,
  SimulationTradeRecord,
} from '../../src/lib/simulationTypes'

export function rankingRow(code: string, score: number, catchUp = score, drawdown = score, name = `基金${code}`): FundRankingRow {
  return {
    code,
    name,
    score,
    catch_up_score: catchUp,
    drawdown_score: drawdown,
    ath_score: null,
    daily_change_rate: 0,
    metrics: { score, total_profit_rank: 1, profitable_periods: 3, period_profit_ranks: [], period_unit: 'month' },
    remote_only: true,
  }
}

export function holdingLot(id: string, code: string, buyDate: string, extra: Partial<SimulationHoldingView> = {}): SimulationHoldingView {
  return {
    id,
    fund_code: code,
    fund_name: `基金${code}`,
    buy_date: buyDate,
    buy_nav: 1,
    shares: 1000,
    principal: 1000,
    current_nav: 1.1,
    market_value: 1100,
    pnl: 100,
    hold_days: 3,
    sell_fee_rate: 0.015,
    sell_fee_amount: 16.5,
    can_sell: true,
    ...extra,
  }
}

export function trade(id: string, action: string, holdingId: string, date: string, extra: Partial<SimulationTradeRecord> = {}): SimulationTradeRecord {
  return {
    id,
    date,
    action,
    fund_code: '000001',
    fund_name: '华夏成长',
    holding_id: holdingId,
    shares: 100,
    nav: 1,
    amount: 100,
    fee: 0,
    net_amount: 100,
    cost: 100,
    pnl: action === 'buy' ? 0 : 5,
    pnl_rate: action === 'buy' ? 0 : 0.05,
    hold_days: 0,
    ...extra,
  }
}

export function dashboard(extra: Partial<SimulationDashboardView> = {}): SimulationDashboardView {
  return {
    id: 'sim-1',
    name: '测试',
    start_date: '2024-01-01',
    current_date: '2024-01-01',
    latest_date: '2024-01-05',
    ranking_period: 'one_year',
    ranking_rule: 'today',
    initial_capital: 100000,
    cash_available: 100000,
    cash_pending: 0,
    holdings_value: 0,
    total_value: 100000,
    return_rate: 0,
    can_step_next_day: true,
    realized_pnl: 0,
    realized_pnl_rate: 0,
    rankings: [],
    holdings: [],
    trade_history: [],
    asset_snapshots: [],
    ...extra,
  }
}
