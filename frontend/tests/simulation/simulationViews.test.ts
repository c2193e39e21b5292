import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { ElMessage } from 'element-plus'
import { routes } from '../../src/router'
import SimulationOperateRouteView from '../../src/views/SimulationOperateRouteView.vue'
import SimulationHoldingsRouteView from '../../src/views/SimulationHoldingsRouteView.vue'
import SimulationFundChartRouteView from '../../src/views/SimulationFundChartRouteView.vue'
import SimulationInvestPanel from '../../src/components/SimulationInvestPanel.vue'
import type { SimulationDashboardView } from '../../src/lib/simulationTypes'
import { commandCalls, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell'
import { dashboard, holdingLot, rankingRow, trade } from './fixtures'

async function settle() {
  for (let i = 0; i < 8; ++i) await flushPromises()
}

let fake: FakeShell
let wrapper: VueWrapper | undefined
let board: SimulationDashboardView

function asyncAnswer(event: string) {
  return (args: Record<string, unknown>) => {
    queueMicrotask(() => fake.emit(event, { request_id: args.requestId, dashboard: board, error: null }))
    return null
  }
}

async function mountAt(component: object, path: string): Promise<{ w: VueWrapper; router: Router }> {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  wrapper = mount(component, { global: { plugins: [router] }, attachTo: document.body })
  await settle()
  return { w: wrapper, router }
}

const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
const text = () => document.body.textContent ?? ''

beforeEach(() => {
  board = dashboard({
    rankings: [rankingRow('A', 0.9, 0.1, 0.5), rankingRow('B', 0.8, 0.7, 0.9)],
    holdings: [
      holdingLot('lot-2', 'B', '2024-01-03', { fund_name: '后买名', can_sell: false }),
      holdingLot('lot-1', 'B', '2024-01-01', { fund_name: '先买名', can_sell: true }),
      holdingLot('lot-3', 'Z', '2024-01-02', { fund_name: '', can_sell: false }),
    ],
  })
  fake = installFakeShell({
    list_simulation_projects: () => [],
    get_simulation_dashboard_async: asyncAnswer('simulation-dashboard-result'),
    get_simulation_dashboard_overview: () => board,
    step_simulation_day_async: asyncAnswer('simulation-step-result'),
    get_simulation_fund_history_remote: (args) => ({ code: args.code, points: [], metrics: board.rankings[0].metrics }),
    buy_simulation_fund: () => board,
  })
  for (const kind of ['error', 'warning', 'info', 'success'] as const) {
    vi.spyOn(ElMessage, kind).mockImplementation(() => ({ close() {} }) as never)
  }
  localStorage.clear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShell()
  document.body.innerHTML = ''
})

describe('operate window', () => {
  it('asks for a project id without one', async () => {
    await mountAt(SimulationOperateRouteView, '/simulation/operate')
    expect(text()).toContain('未指定模拟项目。请在主窗口模拟投资页点击「新窗口打开操作面板」，或手动在地址栏添加?project=与项目 ID。')
    expect(commandCalls(fake, 'get_simulation_dashboard_async')).toHaveLength(0)
  })

  it('shows the dates and a board column per score, each sorted by its key', async () => {
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1&project=sim-2')
    expect(commandCalls(fake, 'get_simulation_dashboard_async')[0]).toMatchObject({ id: 'sim-1' })
    expect(text()).toContain('模拟投资 · 操作面板')
    expect(text()).toContain('当前日期 2024-01-01')
    expect(text()).toContain('最新数据 2024-01-05')
    const column = (key: string) =>
      w.findAll(`[data-testid="board-column-${key}"] [data-testid="board-row"]`).map((r) => r.attributes('data-code'))
    expect(column('score')).toEqual(['A', 'B'])
    expect(column('catch_up_score')).toEqual(['B', 'A'])
    expect(column('drawdown_score')).toEqual(['B', 'A'])
    const rowB = w.find('[data-testid="board-column-score"] [data-code="B"]')
    expect(rowB.find('[title="已持仓"]').exists()).toBe(true)
    expect(rowB.text()).toContain('稳定分 80.00 分')
    // B has one lot that may be sold; A is not held at all.
    expect(rowB.find('[data-testid="board-sell"]').attributes('disabled')).toBeUndefined()
    const rowA = w.find('[data-testid="board-column-score"] [data-code="A"]')
    expect(rowA.find('[data-testid="board-sell"]').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['s on the page', { key: 's' }, 1],
    ['S on the page', { key: 'S' }, 1],
    ['Ctrl+S', { key: 's', ctrlKey: true }, 0],
    ['Meta+S', { key: 's', metaKey: true }, 0],
  ])('steps on %s as often as it should', async (_name, init, steps) => {
    await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    key(init)
    await settle()
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(steps)
  })

  it('leaves S alone at the latest date, in a dialog and in its amount field', async () => {
    board = { ...board, can_step_next_day: false }
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    expect(w.find('[data-testid="step-day"]').attributes('disabled')).toBeDefined()
    key({ key: 's' })
    board = { ...board, can_step_next_day: true }
    fake.emit('simulation-state-changed', { project_id: 'sim-1' })
    await settle()
    expect(w.find('[data-testid="step-day"]').attributes('disabled')).toBeUndefined()
    await w.find('[data-testid="board-column-score"] [data-code="A"] [data-testid="board-buy"]').trigger('click')
    await settle()
    key({ key: 's' })
    const input = document.querySelector<HTMLInputElement>('[data-testid="buy-amount"] input')!
    input.focus()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))
    await settle()
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(0)
  })

  it.each([
    ['nothing stored', null, 10000],
    ['not a number', 'abc', 10000],
    ['a negative amount', '-5', 10000],
    ['30000', '30000', 30000],
  ])('buys with the stored amount when %s is stored', async (_name, stored, amount) => {
    if (stored !== null) localStorage.setItem('simulation.pendingBuyAmount', stored)
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    await w.find('[data-testid="board-column-score"] [data-code="A"] [data-testid="board-buy"]').trigger('click')
    await settle()
    expect(document.querySelector('[data-testid="buy-target"]')?.textContent).toBe('目标基金：基金A (A)')
    document.querySelector<HTMLElement>('[data-testid="buy-confirm"]')!.click()
    await settle()
    expect(commandCalls(fake, 'buy_simulation_fund')).toEqual([{ token: '', id: 'sim-1', fundCode: 'A', amount }])
  })

  it('refuses an emptied amount and remembers a changed one', async () => {
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    await w.find('[data-testid="board-column-score"] [data-code="A"] [data-testid="board-buy"]').trigger('click')
    await settle()
    const input = document.querySelector<HTMLInputElement>('[data-testid="buy-amount"] input')!
    input.value = '25000'
    input.dispatchEvent(new Event('input', { bubbles: true }))
    input.dispatchEvent(new Event('change', { bubbles: true }))
    await settle()
    expect(localStorage.getItem('simulation.pendingBuyAmount')).toBe('25000')
    input.value = ''
    input.dispatchEvent(new Event('input', { bubbles: true }))
    input.dispatchEvent(new Event('change', { bubbles: true }))
    await settle()
    document.querySelector<HTMLElement>('[data-testid="buy-confirm"]')!.click()
    await settle()
    expect(ElMessage.warning).toHaveBeenCalledWith('请输入有效的买入金额')
    expect(commandCalls(fake, 'buy_simulation_fund')).toHaveLength(0)
  })

  it('holds the step buttons, S and the period choice through a week, and stops it', async () => {
    let left = 20
    fake.handlers.step_simulation_day_async = (args) => {
      board = { ...board, can_step_next_day: --left > 0 }
      return asyncAnswer('simulation-step-result')(args)
    }
    fake.handlers.set_simulation_ranking_period = () => board
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    const disabled = (id: string) => w.find(`[data-testid="${id}"]`).attributes('disabled') !== undefined
    const period = () => w.find('[data-testid="ranking-period"] input').attributes('disabled') !== undefined
    vi.useFakeTimers()
    try {
      await w.find('[data-testid="step-week"]').trigger('click')
      await vi.advanceTimersByTimeAsync(1500)
      expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
      expect(['step-day', 'step-week', 'step-month', 'step-year'].map(disabled)).toEqual([true, true, true, true])
      expect(period()).toBe(true)
      key({ key: 's' })
      await vi.advanceTimersByTimeAsync(0)
      expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
      await w.find('[data-testid="step-stop"]').trigger('click')
      await vi.advanceTimersByTimeAsync(5000)
      expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
      expect(w.find('[data-testid="step-progress"]').exists()).toBe(false)
      expect(disabled('step-week')).toBe(false)
      expect(period()).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  // Shown: its overlay is on screen (closed ones stay in the page, hidden).
  const dialogShown = (id: string) => {
    const overlay = document.querySelector(`[data-testid="${id}"]`)?.closest<HTMLElement>('.el-overlay')
    return Boolean(overlay && overlay.style.display !== 'none')
  }

  it('keeps both dialogs open on Escape and makes the sell dialog afresh on each opening', async () => {
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    await w.find('[data-testid="board-column-score"] [data-code="A"] [data-testid="board-buy"]').trigger('click')
    await settle()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await settle()
    expect(dialogShown('buy-dialog')).toBe(true)
    document.querySelector<HTMLElement>('[data-testid="buy-cancel"]')!.click()
    await settle()
    expect(dialogShown('buy-dialog')).toBe(false)

    const openSell = async () => {
      await w.find('[data-testid="board-column-score"] [data-code="B"] [data-testid="board-sell"]').trigger('click')
      await settle()
    }
    const shares = () => document.querySelector<HTMLInputElement>('[data-lot="lot-1"] [data-testid="sell-shares"] input')!
    await openSell()
    shares().value = '12.5'
    shares().dispatchEvent(new Event('input', { bubbles: true }))
    shares().dispatchEvent(new Event('change', { bubbles: true }))
    await settle()
    expect(shares().value).toBe('12.50')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await settle()
    expect(dialogShown('sell-dialog')).toBe(true)
    document.querySelector<HTMLElement>('[data-testid="sell-close"]')!.click()
    await settle()
    await openSell()
    expect(shares().value).toBe('1000.00')
  })

  it('estimates a sale per lot', async () => {
    board = {
      ...board,
      holdings: [holdingLot('lot-1', 'B', '2024-01-01', { shares: 1000, current_nav: 1.2, sell_fee_rate: 0.005, principal: 1100 })],
    }
    const { w } = await mountAt(SimulationOperateRouteView, '/simulation/operate?project=sim-1')
    await w.find('[data-testid="board-column-score"] [data-code="B"] [data-testid="board-sell"]').trigger('click')
    await settle()
    expect(document.querySelector('[data-testid="sell-fee"]')?.textContent).toBe('¥6.00')
    expect(document.querySelector('[data-testid="sell-profit"]')?.textContent).toBe('¥94.00 (8.55%)')
  })
})

describe('holdings window', () => {
  it('shows one card per fund named after its first lot, with ranks or their absence', async () => {
    const { w } = await mountAt(SimulationHoldingsRouteView, '/simulation/holdings?project=sim-1')
    const cards = w.findAll('[data-testid="holding-card"]')
    expect(cards.map((c) => c.find('[data-testid="holding-name"]').text())).toEqual(['先买名 (B)', '未命名基金 (Z)'])
    expect(cards[0].text()).toContain('稳定分排名 280.00 分')
    expect(cards[0].text()).toContain('回撤分排名 190.00 分')
    expect(cards[0].text()).toContain('补涨分排名 170.00 分')
    expect(cards[0].find('[data-testid="holding-sell"]').attributes('disabled')).toBeUndefined()
    expect(cards[1].text()).toContain('暂无该基金在当前排行周期内的分数数据')
    expect(cards[1].find('[data-testid="holding-sell"]').attributes('disabled')).toBeDefined()
  })

  it('opens the chart of a card over one year', async () => {
    const { w } = await mountAt(SimulationHoldingsRouteView, '/simulation/holdings?project=sim-1')
    await w.find('[data-testid="holding-card"]').trigger('click')
    await settle()
    const created = fake.calls.find((c) => c.op === 'createWindow')?.args as { label: string; url: string }
    expect(created.label).toBe('simulation-fund-chart')
    expect(new URL(created.url).search).toBe('?project=sim-1&fund=B&chartPeriod=one_year')
  })

  it('says so when nothing is held', async () => {
    board = { ...board, holdings: [] }
    await mountAt(SimulationHoldingsRouteView, '/simulation/holdings?project=sim-1')
    expect(text()).toContain('当前无持仓基金。')
  })
})

describe('fund chart window', () => {
  it('shows its notice and asks for nothing without a project', async () => {
    await mountAt(SimulationFundChartRouteView, '/simulation/fund-chart?fund=A')
    expect(text()).toContain('缺少项目参数，请在模拟投资操作面板中点击列表中的基金打开本窗口。')
    expect(fake.calls.filter((c) => !['listen', 'checkUpdate', 'isMaximized'].includes(c.op))).toEqual([])
  })

  it('retargets on the select event and charts the chosen period', async () => {
    const { w, router } = await mountAt(SimulationFundChartRouteView, '/simulation/fund-chart?project=sim-1&fund=A')
    expect(w.find('[data-testid="fund-chart-heading"]').text()).toBe('基金A (A)')
    expect(w.find('[data-testid="fund-chart-subline"]').text()).toBe('模拟日期 2024-01-01 · 排行区间 近一年')
    fake.emit('simulation-fund-chart-select', { projectId: 'sim-1', fundCode: 'B', chartPeriod: 'three_years' })
    await settle()
    expect(router.currentRoute.value.query).toEqual({ project: 'sim-1', fund: 'B', chartPeriod: 'three_years' })
    expect(w.find('[data-testid="fund-chart-heading"]').text()).toBe('基金B (B)')
    expect(w.find('[data-testid="fund-chart-subline"]').text()).toBe('模拟日期 2024-01-01 · 排行区间 近三年')
    expect(commandCalls(fake, 'get_simulation_fund_history_remote').at(-1)).toMatchObject({ code: 'B', period: 'three_years' })
  })

  it('ends up on the first ranking for a fund that is not ranked', async () => {
    const { w } = await mountAt(SimulationFundChartRouteView, '/simulation/fund-chart?project=sim-1&fund=Q')
    expect(w.find('[data-testid="fund-chart-heading"]').text()).toBe('基金A (A)')
  })
})

describe('simulation tab', () => {
  it('lists trades with their buy dates and names', async () => {
    board = {
      ...board,
      trade_history: [
        trade('t3', 'sell', 'lot-1', '2024-01-09', { pnl: -5, pnl_rate: -0.05 }),
        trade('t2', 'sell', 'lot-gone', '2024-01-08', { fund_name: '' }),
        trade('t1', 'buy', 'lot-1', '2024-01-02'),
      ],
    }
    fake.handlers.list_simulation_projects = () => [
      { id: 'sim-1', name: '组合', start_date: '2024-01-01', current_date: '2024-01-09', latest_date: '2024-02-01', total_value: 100500, return_rate: 0.005 },
    ]
    const { w } = await mountAt(SimulationInvestPanel, '/')
    const card = w.find('[data-testid="project-card"]')
    expect(card.text()).toContain('2024-01-09 / 2024-02-01')
    expect(card.text()).toContain('总资产 ¥100,500.00')
    expect(card.text()).toContain('收益率 0.50%')
    await card.trigger('click')
    await settle()
    expect(w.find('[data-testid="summary-row"]').text()).toContain('可用现金¥100,000.00')
    const rows = w.findAll('[data-testid="trade-row"]').map((r) => r.text())
    expect(rows[0]).toContain('买入日期：2024-01-02 / 卖出日期：2024-01-09')
    expect(rows[0]).toContain('盈亏：¥-5.00 (-5.00%)')
    expect(w.findAll('[data-testid="trade-row"]')[0].find('.trade-row__pnl--loss').exists()).toBe(true)
    expect(rows[1]).toContain('未命名基金')
    expect(rows[1]).toContain('买入日期：- / 卖出日期：2024-01-08')
    expect(rows[2]).toContain('买入日期：2024-01-02 / 卖出日期：-')
    expect(commandCalls(fake, 'get_simulation_dashboard_overview')).toEqual([{ id: 'sim-1' }])
    await w.find('[data-testid="project-back"]').trigger('click')
    await settle()
    expect(w.find('[data-testid="create-section"]').exists()).toBe(true)
  })

  it('says when a project has no trades', async () => {
    fake.handlers.list_simulation_projects = () => [
      { id: 'sim-1', name: '组合', start_date: '2024-01-01', current_date: '2024-01-01', latest_date: '2024-02-01', total_value: 100000, return_rate: 0 },
    ]
    const { w } = await mountAt(SimulationInvestPanel, '/')
    await w.find('[data-testid="project-card"]').trigger('click')
    await settle()
    expect(text()).toContain('暂无买卖记录')
  })
})
