import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { ElMessage } from 'element-plus'
import type { FundHistoryDetail, FundRankingRow } from '../src/api/funds'
import { useAuthSession } from '../src/composables/useAuthSession'
import { injectFundDashboard, provideFundDashboard, type FundDashboard } from '../src/composables/useFundDashboard'
import DashboardHome from '../src/views/DashboardHome.vue'
import { commandCalls, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell'

async function settle() {
  for (let i = 0; i < 5; ++i) await flushPromises()
}

function row(code: string, score: number, ath: number | null = null): FundRankingRow {
  return {
    code,
    name: `基金${code}`,
    score,
    catch_up_score: 1 - score,
    drawdown_score: score,
    ath_score: ath,
    daily_change_rate: 0,
    metrics: { score, total_profit_rank: 7, profitable_periods: 5, period_profit_ranks: [], period_unit: 'month' },
    remote_only: true,
  }
}

function history(code: string, name = `历史${code}`): FundHistoryDetail {
  return {
    code,
    name,
    points: [
      { date: '2024-01-02', nav: 1 },
      { date: '2024-01-03', nav: 1.1 },
    ],
    metrics: { score: 0, total_profit_rank: 3, profitable_periods: 4, period_profit_ranks: [2], period_unit: 'month' },
  }
}

const index = [row('001', 0.5), row('002', 0.9, 0.8), row('003', 0.7)]
let fake: FakeShell
// A state left mounted would still answer the log-ins of later tests.
enableAutoUnmount(afterEach)
let errorToast: ReturnType<typeof vi.spyOn>

beforeEach(async () => {
  fake = installFakeShell({
    get_fund_index_from_server: () => index,
    get_fund_history: () => null,
    list_actual_holdings: () => [],
  })
  errorToast = vi.spyOn(ElMessage, 'error').mockImplementation((() => ({ close() {} })) as never)
  await useAuthSession().clearSession()
})
afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

async function mountDashboard() {
  let state!: FundDashboard
  const Host = defineComponent({
    setup() {
      state = provideFundDashboard()
      return () => h('div', [h('div', { ref: (el) => (state.chartRef.value = el as HTMLElement) })])
    },
  })
  const w = mount(Host, { attachTo: document.body })
  await settle()
  return { w, state }
}

describe('fund dashboard state', () => {
  it('loads the list in the sort order, selects the first fund and asks for its history', async () => {
    const { state } = await mountDashboard()
    await state.loadFunds()
    await settle()
    expect(commandCalls(fake, 'get_fund_index_from_server')).toEqual([{ token: '', sortBy: 'total_score' }])
    expect(state.funds.value.map((f) => f.code)).toEqual(['002', '003', '001'])
    expect(state.selectedFundCode.value).toBe('002')
    expect(commandCalls(fake, 'get_fund_history')).toEqual([
      { token: '', code: '002', period: 'one_year', metrics: index[1].metrics, name: '基金002' },
    ])
    expect(state.historyLoading.value).toBe(true)
    expect(state.fundListCountLabel.value).toBe('3 只')
    expect(state.leaderboardBanner.value).toEqual({ title: '榜首稳定分', detail: '90.00 分' })
  })

  it('takes only the history event of the selected fund and period', async () => {
    const { state } = await mountDashboard()
    await state.loadFunds()
    await settle()
    fake.emit('fund-history-result', { code: '002', period: 'two_years', history: history('002'), error: null })
    fake.emit('fund-history-result', { code: '001', period: 'one_year', history: history('001'), error: null })
    expect(state.selectedHistory.value).toBeNull()
    expect(state.historyLoading.value).toBe(true)

    fake.emit('fund-history-result', { code: '002', period: 'one_year', history: history('002'), error: null })
    expect(state.selectedHistory.value?.name).toBe('历史002')
    expect(state.historyLoading.value).toBe(false)
    expect(state.historyRevision.value).toBe(1)

    // A failure keeps the chart's history and says nothing.
    state.historyLoading.value = true
    fake.emit('fund-history-result', { code: '002', period: 'one_year', history: null, error: 'fund list HTTP 404 Not Found' })
    expect(state.selectedHistory.value?.name).toBe('历史002')
    expect(state.errorMessage.value).toBe('fund list HTTP 404 Not Found')
    expect(state.historyLoading.value).toBe(false)
    expect(errorToast).not.toHaveBeenCalled()
  })

  it('reloads on a sort or period change, keeping a selected fund that is still listed', async () => {
    const { state } = await mountDashboard()
    await state.loadFunds()
    await settle()
    state.selectedFundCode.value = '001'
    await settle()
    state.fundListSortBy.value = 'ath'
    await settle()
    expect(commandCalls(fake, 'get_fund_index_from_server').at(-1)).toEqual({ token: '', sortBy: 'ath_score' })
    expect(state.funds.value.map((f) => f.code)).toEqual(['002', '001', '003'])
    expect(state.selectedFundCode.value).toBe('001')
    expect(commandCalls(fake, 'get_fund_history').map((a) => (a as { code: string }).code)).toEqual(['002', '001', '001'])

    state.selectedPeriod.value = 'three_years'
    await settle()
    expect(commandCalls(fake, 'get_fund_history').at(-1)).toMatchObject({ code: '001', period: 'three_years' })
  })

  it('keeps the last load when an earlier one answers after it', async () => {
    const { state } = await mountDashboard()
    let answerFirst!: (rows: FundRankingRow[]) => void
    let failFirst!: (text: string) => void
    fake.handlers.get_fund_index_from_server = (args) =>
      (args as { sortBy: string }).sortBy === 'ath_score'
        ? [row('009', 0.1, 0.9)]
        : new Promise((resolve, reject) => ((answerFirst = resolve), (failFirst = reject)))
    for (const settleFirst of [() => answerFirst(index), () => failFirst('fund index all HTTP 502 Bad Gateway')]) {
      state.fundListSortBy.value = 'total'
      await settle()
      const first = state.loadFunds()
      await settle()
      state.fundListSortBy.value = 'ath'
      await settle()
      expect(state.funds.value.map((f) => f.code)).toEqual(['009'])
      settleFirst()
      await first
      await settle()
      expect(state.funds.value.map((f) => f.code)).toEqual(['009'])
      expect(state.selectedFundCode.value).toBe('009')
      expect(state.errorMessage.value).toBe('')
      expect(state.loading.value).toBe(false)
    }
  })

  it('leaves the list empty after a failed load, without a message', async () => {
    fake.handlers.get_fund_index_from_server = () => {
      throw 'fund index all HTTP 401 Unauthorized'
    }
    const { state } = await mountDashboard()
    await state.loadFunds()
    expect(state.funds.value).toEqual([])
    expect(state.errorMessage.value).toBe('fund index all HTTP 401 Unauthorized')
    expect(state.loading.value).toBe(false)
    expect(state.selectedFundCode.value).toBe('')
    expect(commandCalls(fake, 'get_fund_history')).toEqual([])
    expect(errorToast).not.toHaveBeenCalled()
  })

  it('gives funds with equal scores one rank', async () => {
    fake.handlers.get_fund_index_from_server = () => [row('a', 0.8), row('b', 0.7), row('c', 0.8)]
    const { state } = await mountDashboard()
    await state.loadFunds()
    state.searchText.value = 'B'
    await nextTick()
    expect(Object.fromEntries(state.dailyTotalScoreRankByCode.value)).toEqual({ a: 1, c: 1, b: 3 })
    expect(state.fundListCountLabel.value).toBe('1 只')
  })
})

describe('main window', () => {
  it('makes a tab when it is first shown and keeps it after', async () => {
    const w = mount(DashboardHome, { attachTo: document.body })
    await settle()
    const tabs = w.findAll('[role="tab"]').map((t) => t.text())
    expect(tabs).toEqual(['基金排行', '模拟投资', '实盘追踪'])
    expect(w.find('nav').attributes('aria-label')).toBe('主导航')
    expect(w.find('[data-testid="actual-invest-panel"]').exists()).toBe(false)
    expect(commandCalls(fake, 'list_actual_holdings')).toHaveLength(0)

    await w.find('[data-testid="tab-actual"]').trigger('click')
    await settle()
    expect(w.find('[data-testid="actual-invest-panel"]').isVisible()).toBe(true)
    await w.find('[data-testid="tab-ranking"]').trigger('click')
    await w.find('[data-testid="tab-actual"]').trigger('click')
    await settle()
    // Shown again, not made again: the holdings were listed once.
    expect(commandCalls(fake, 'list_actual_holdings')).toHaveLength(1)
    expect(commandCalls(fake, 'get_fund_index_from_server')).toHaveLength(1)
    w.unmount()
  })

  it('loads the fund list and the shown holdings again, once each, whenever a user logs in', async () => {
    const auth = (token: string) => ({
      token,
      token_type: 'Bearer',
      expires_in_hours: 24,
      user: { id: 1, email: 'u@x.cn', created_at: '2024-01-02T03:04:05Z' },
    })
    fake.handlers.user_login = () => auth('tok-login')
    fake.handlers.user_register = () => auth('tok-register')
    fake.handlers.user_password_reset_complete = () => auth('tok-reset')
    fake.handlers.user_me = () => auth('').user
    const session = useAuthSession()
    const w = mount(DashboardHome, { attachTo: document.body })
    await settle()
    const tokensOf = (command: string) => commandCalls(fake, command).map((a) => (a as { token: string }).token)
    // Under the gate the list is asked for without a token; the holdings tab is not made yet.
    expect(tokensOf('get_fund_index_from_server')).toEqual([''])

    await session.register('u@x.cn', '123456', 'secret1')
    await settle()
    expect(tokensOf('get_fund_index_from_server')).toEqual(['', 'tok-register'])
    expect(tokensOf('list_actual_holdings')).toEqual([])

    // A tab made after the log-in loads for itself, and only then follows later log-ins.
    await w.find('[data-testid="tab-actual"]').trigger('click')
    await settle()
    expect(tokensOf('list_actual_holdings')).toEqual(['tok-register'])

    await session.clearSession()
    await settle()
    expect(tokensOf('get_fund_index_from_server')).toHaveLength(2)
    await session.login('u@x.cn', 'secret1')
    await settle()
    // Confirming the user of a token is no log-in.
    await session.loadMe()
    await settle()
    await session.clearSession()
    await session.completePasswordReset('u@x.cn', '654321', 'secret12')
    await settle()
    expect(tokensOf('get_fund_index_from_server')).toEqual(['', 'tok-register', 'tok-login', 'tok-reset'])
    expect(tokensOf('list_actual_holdings')).toEqual(['tok-register', 'tok-login', 'tok-reset'])

    // Once unmounted, a log-in loads nothing.
    w.unmount()
    await session.login('u@x.cn', 'secret1')
    await settle()
    expect(tokensOf('get_fund_index_from_server')).toHaveLength(4)
    await session.clearSession()
  })

  it('hands every tab the same state', async () => {
    let seen: FundDashboard | undefined
    const Probe = defineComponent({
      setup() {
        seen = injectFundDashboard()
        return () => null
      },
    })
    let provided: FundDashboard | undefined
    const Host = defineComponent({
      setup() {
        provided = provideFundDashboard()
        return () => h(Probe)
      },
    })
    mount(Host)
    expect(seen).toBe(provided)
  })
})
