import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { ElMessage } from 'element-plus'
import { useSimulationState, type SimulationState, type SimulationStateOptions } from '../../src/composables/useSimulationState'
import type { SimulationDashboardView } from '../../src/lib/simulationTypes'
import { commandCalls, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell'
import { dashboard, rankingRow } from './fixtures'

async function settle() {
  for (let i = 0; i < 6; ++i) await flushPromises()
}

let fake: FakeShell
let wrapper: VueWrapper | undefined
let state: SimulationState

function mountState(options: SimulationStateOptions = {}) {
  const Host = defineComponent({
    setup() {
      state = useSimulationState(options)
      return () => h('div')
    },
  })
  wrapper = mount(Host)
  return state
}

/** Answers the async command's event with the given dashboard for its request id. */
function answer(event: string, requestId: string, board: SimulationDashboardView | null, error: string | null = null) {
  fake.emit(event, { request_id: requestId, dashboard: board, error })
}

const history = { code: 'B', points: [{ date: '2024-01-01', nav: 1 }], metrics: rankingRow('B', 0.5).metrics }

beforeEach(() => {
  fake = installFakeShell({
    list_simulation_projects: () => [],
    get_simulation_fund_history_remote: () => history,
  })
  vi.spyOn(ElMessage, 'error').mockImplementation(() => ({ close() {} }) as never)
  vi.spyOn(ElMessage, 'warning').mockImplementation(() => ({ close() {} }) as never)
  vi.spyOn(ElMessage, 'info').mockImplementation(() => ({ close() {} }) as never)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShell()
  vi.useRealTimers()
})

describe('dashboard loads', () => {
  it('keeps the newer of two loads answered in reverse order', async () => {
    const ids: string[] = []
    fake.handlers.get_simulation_dashboard_async = (args) => void ids.push(String(args.requestId))
    const s = mountState()
    s.selectedProjectId.value = 'sim-1'
    await settle()
    void s.reloadDashboard()
    await settle()
    expect(ids).toHaveLength(2)
    answer('simulation-dashboard-result', ids[1], dashboard({ current_date: '2024-01-03' }))
    await settle()
    answer('simulation-dashboard-result', ids[0], dashboard({ current_date: '2024-01-02' }))
    await settle()
    expect(s.dashboard.value?.current_date).toBe('2024-01-03')
    expect(s.errorMessage.value).toBe('')
    expect(ElMessage.error).not.toHaveBeenCalled()
  })

  it('sends no request before its result listeners are in place', async () => {
    // A back end that answers at once, and a shell slow to confirm the listeners.
    fake.handlers.get_simulation_dashboard_async = (args) => {
      answer('simulation-dashboard-result', String(args.requestId), dashboard({ current_date: '2024-01-09' }))
      return null
    }
    const listen = fake.api.listen
    fake.api.listen = (event, callback) => new Promise((resolve) => setTimeout(() => resolve(listen(event, callback)), 30))
    const s = mountState()
    s.selectedProjectId.value = 'sim-1'
    await new Promise((resolve) => setTimeout(resolve, 60))
    await settle()
    expect(s.dashboard.value?.current_date).toBe('2024-01-09')
    expect(s.loading.value).toBe(false)
  })

  it('drops the answer for a project that is no longer selected', async () => {
    let release!: (d: SimulationDashboardView) => void
    fake.handlers.get_simulation_dashboard_overview = (args) =>
      args.id === 'sim-1' ? new Promise((r) => (release = r)) : dashboard({ id: 'sim-2' })
    const s = mountState({ dashboardMode: 'overview' })
    s.selectedProjectId.value = 'sim-1'
    await settle()
    s.selectedProjectId.value = 'sim-2'
    await settle()
    release(dashboard({ id: 'sim-1' }))
    await settle()
    expect(s.dashboard.value?.id).toBe('sim-2')
  })

  it('lets a superseded load fail without a word while the newer one runs', async () => {
    const ids: Record<string, string> = {}
    fake.handlers.get_simulation_dashboard_async = (args) => void (ids[String(args.id)] = String(args.requestId))
    const s = mountState()
    s.selectedProjectId.value = 'sim-1'
    await settle()
    s.selectedProjectId.value = 'sim-2'
    await settle()
    answer('simulation-dashboard-result', ids['sim-1'], null, '模拟项目不存在')
    await settle()
    expect(ElMessage.error).not.toHaveBeenCalled()
    expect(s.errorMessage.value).toBe('')
    expect(s.loading.value).toBe(true)
    answer('simulation-dashboard-result', ids['sim-2'], dashboard({ id: 'sim-2' }))
    await settle()
    expect(s.dashboard.value?.id).toBe('sim-2')
    expect(s.loading.value).toBe(false)
    expect(ElMessage.error).not.toHaveBeenCalled()
  })

  it('replaces a selected fund missing from the new rankings and loads its history', async () => {
    const ranked = dashboard({ rankings: [rankingRow('B', 0.9), rankingRow('C', 0.5)], current_date: '2024-02-01' })
    fake.handlers.get_simulation_dashboard_overview = () => ranked
    const s = mountState({ dashboardMode: 'overview', resolveFundHistoryPeriod: () => 'three_years' })
    s.selectedFundCode.value = 'A'
    s.selectedProjectId.value = 'sim-1'
    await settle()
    expect(s.selectedFundCode.value).toBe('B')
    expect(s.selectedFundHistory.value).toEqual(history)
    expect(commandCalls(fake, 'get_simulation_fund_history_remote')).toHaveLength(1)
    expect(commandCalls(fake, 'get_simulation_fund_history_remote').at(-1)).toEqual({
      token: '',
      endDate: '2024-02-01',
      period: 'three_years',
      code: 'B',
      metrics: ranked.rankings[0].metrics,
    })
  })

  it('reloads when another window changes the selected project, and only then', async () => {
    fake.handlers.get_simulation_dashboard_overview = () => dashboard()
    const s = mountState({ dashboardMode: 'overview' })
    s.selectedProjectId.value = 'sim-1'
    await settle()
    fake.emit('simulation-state-changed', { project_id: 'sim-2' })
    await settle()
    expect(commandCalls(fake, 'get_simulation_dashboard_overview')).toHaveLength(1)
    fake.emit('simulation-state-changed', { project_id: 'sim-1' })
    await settle()
    expect(commandCalls(fake, 'get_simulation_dashboard_overview')).toHaveLength(2)
    expect(s.loading.value).toBe(false)
  })

  it('shows a failed load once and keeps its text until the next action', async () => {
    fake.handlers.get_simulation_dashboard_async = (args) => {
      queueMicrotask(() => answer('simulation-dashboard-result', String(args.requestId), null, '模拟项目不存在'))
      return null
    }
    const s = mountState()
    s.selectedProjectId.value = 'sim-9'
    await settle()
    expect(s.errorMessage.value).toBe('模拟项目不存在')
    expect(ElMessage.error).toHaveBeenCalledTimes(1)
    expect(ElMessage.error).toHaveBeenCalledWith('模拟项目不存在')
  })
})

describe('projects', () => {
  it.each([
    ['the last day of 2019', '2019-12-31'],
    ['a year before the data', '2019-06-01'],
  ])('refuses a start date on %s before anything is sent', async (_name, date) => {
    const s = mountState({ dashboardMode: 'overview' })
    await settle()
    s.createStartDate.value = date
    await s.createProject()
    expect(ElMessage.warning).toHaveBeenCalledWith('开始日期不能早于 2020/01/01')
    expect(commandCalls(fake, 'create_simulation_project')).toHaveLength(0)
  })

  it('starts the form at 2020-01-01 and selects the project it created', async () => {
    const created = { id: 'sim-2', name: 'A', start_date: '2020-01-01', current_date: '2020-01-01', latest_date: '2024-01-01', total_value: 100000, return_rate: 0 }
    const other = { ...created, id: 'sim-1', name: 'B' }
    fake.handlers.create_simulation_project = () => created
    fake.handlers.get_simulation_dashboard_overview = () => dashboard({ id: 'sim-2' })
    const s = mountState({ dashboardMode: 'overview' })
    await settle()
    expect(s.createStartDate.value).toBe('2020-01-01')
    fake.handlers.list_simulation_projects = () => [created, other]
    s.createName.value = 'A'
    await s.createProject()
    await settle()
    expect(commandCalls(fake, 'create_simulation_project')).toEqual([
      { token: '', name: 'A', startDate: '2020-01-01', rankingPeriod: 'one_year' },
    ])
    expect(s.createName.value).toBe('')
    expect(s.selectedProjectId.value).toBe('sim-2')
  })

  it('clears the selection when the selected project is deleted', async () => {
    fake.handlers.get_simulation_dashboard_overview = () => dashboard()
    fake.handlers.delete_simulation_project = () => null
    const s = mountState({ dashboardMode: 'overview' })
    s.selectedProjectId.value = 'sim-1'
    await settle()
    expect(await s.deleteProject('sim-1')).toBe(true)
    await settle()
    expect(s.selectedProjectId.value).toBe('')
    expect(s.dashboard.value).toBeNull()
    expect(commandCalls(fake, 'delete_simulation_project')).toEqual([{ id: 'sim-1' }])
    expect(commandCalls(fake, 'list_simulation_projects')).toHaveLength(2)
  })
})

describe('changes', () => {
  // A project `left` days before its latest date, stepped by the back end one day per call.
  function steppingBackEnd(left: number) {
    let day = 1
    fake.handlers.get_simulation_dashboard_async = (args) => {
      queueMicrotask(() =>
        answer('simulation-dashboard-result', String(args.requestId), dashboard({ can_step_next_day: left > 0 })),
      )
      return null
    }
    fake.handlers.step_simulation_day_async = (args) => {
      left--
      day++
      const board = dashboard({ current_date: `2024-01-0${day}`, can_step_next_day: left > 0 })
      queueMicrotask(() => answer('simulation-step-result', String(args.requestId), board))
      return null
    }
  }

  // The view of project sim-1 on that back end, with the clock faked from here on.
  async function steppingView(daysLeft: number) {
    steppingBackEnd(daysLeft)
    const s = mountState()
    s.selectedProjectId.value = 'sim-1'
    await settle()
    vi.useFakeTimers()
    return s
  }

  it('steps a week four times when four days are left, then warns', async () => {
    const s = await steppingView(4)
    const done = s.stepNextWeek()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.calendarStepProgress.value).toEqual({ current: 1, total: 7 })
    expect(s.loading.value).toBe(true)
    await vi.advanceTimersByTimeAsync(10_000)
    await done
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(4)
    expect(s.dashboard.value?.current_date).toBe('2024-01-05')
    expect(ElMessage.warning).toHaveBeenCalledWith('已到达数据最新日期，无法继续推进')
    expect(s.calendarStepProgress.value).toBeNull()
    expect(s.loading.value).toBe(false)
  })

  it('stops a month step during the wait', async () => {
    const s = await steppingView(20)
    const done = s.stepNextMonth()
    await vi.advanceTimersByTimeAsync(1500)
    s.stopCalendarStepSequence()
    await vi.advanceTimersByTimeAsync(5000)
    await done
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
    expect(ElMessage.info).toHaveBeenCalledWith('已停止批量推进')
    expect(s.calendarStepProgress.value).toBeNull()
  })

  it('keeps loading set through a period change during a week step, and stops the run', async () => {
    let answerPeriod!: (d: SimulationDashboardView) => void
    fake.handlers.set_simulation_ranking_period = () => new Promise((r) => (answerPeriod = r))
    const s = await steppingView(20)
    const run = s.stepNextWeek()
    await vi.advanceTimersByTimeAsync(0)
    const period = s.setRankingPeriod('two_years')
    await vi.advanceTimersByTimeAsync(0)
    answerPeriod(dashboard({ ranking_period: 'two_years' }))
    await period
    expect(s.loading.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
    expect(s.loading.value).toBe(true)
    s.stopCalendarStepSequence()
    await vi.advanceTimersByTimeAsync(5000)
    await run
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
    expect(s.loading.value).toBe(false)
    expect(s.calendarStepProgress.value).toBeNull()
  })

  it('stops every multi-day run of the view at once', async () => {
    const s = await steppingView(20)
    const week = s.stepNextWeek()
    await vi.advanceTimersByTimeAsync(0)
    const month = s.stepNextMonth()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.calendarStepProgress.value).toEqual({ current: 1, total: 30 })
    s.stopCalendarStepSequence()
    await vi.advanceTimersByTimeAsync(5000)
    await Promise.all([week, month])
    expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(2)
    expect(s.calendarStepProgress.value).toBeNull()
    expect(s.loading.value).toBe(false)
  })

  it('rejects a running step when the view goes away', async () => {
    fake.handlers.get_simulation_dashboard_async = (args) => {
      queueMicrotask(() => answer('simulation-dashboard-result', String(args.requestId), dashboard()))
      return null
    }
    fake.handlers.step_simulation_day_async = () => null
    const s = mountState()
    s.selectedProjectId.value = 'sim-1'
    await settle()
    const done = s.stepNextWeek()
    await settle()
    const [{ requestId }] = commandCalls(fake, 'step_simulation_day_async') as Array<{ requestId: string }>
    wrapper!.unmount()
    wrapper = undefined
    await done
    expect(s.errorMessage.value).toBe(`日期推进已取消: ${requestId}`)
    expect(s.calendarStepProgress.value).toBeNull()
    expect(fake.listenerCount('simulation-step-result')).toBe(0)
    expect(fake.listenerCount('simulation-state-changed')).toBe(0)
  })

  it('sells the whole lot by leaving the share count out', async () => {
    fake.handlers.get_simulation_dashboard_overview = () => dashboard()
    fake.handlers.sell_simulation_holding_async = (args) => {
      queueMicrotask(() => answer('simulation-step-result', String(args.requestId), dashboard({ cash_pending: 1194 })))
      return null
    }
    const s = mountState({ dashboardMode: 'overview' })
    s.selectedProjectId.value = 'sim-1'
    await settle()
    await s.sellHolding('lot-1')
    await s.sellHolding('lot-2', 12.5)
    const calls = commandCalls(fake, 'sell_simulation_holding_async') as Array<Record<string, unknown>>
    expect(calls.map(({ requestId: _r, ...rest }) => rest)).toEqual([
      { token: '', holdingId: 'lot-1', id: 'sim-1' },
      { token: '', holdingId: 'lot-2', sellShares: 12.5, id: 'sim-1' },
    ])
    expect(String(calls[0].requestId)).toMatch(/^step-sim-1-\d+-[0-9a-z]+$/)
    expect(s.dashboard.value?.cash_pending).toBe(1194)
  })

  it('buys only with a project and an amount above 0', async () => {
    fake.handlers.get_simulation_dashboard_overview = () => dashboard()
    fake.handlers.buy_simulation_fund = () => dashboard({ cash_available: 90000 })
    const s = mountState({ dashboardMode: 'overview' })
    await s.buyFund('000001', 10000)
    s.selectedProjectId.value = 'sim-1'
    await settle()
    await s.buyFund('000001', 0)
    await s.buyFund('000001', 10000)
    expect(commandCalls(fake, 'buy_simulation_fund')).toEqual([
      { token: '', id: 'sim-1', fundCode: '000001', amount: 10000 },
    ])
    expect(s.dashboard.value?.cash_available).toBe(90000)
  })

  describe('one fund-history request per change that drops the selected fund', () => {
    const before = dashboard({ rankings: [rankingRow('A', 0.9), rankingRow('B', 0.5)] })
    const after = dashboard({ current_date: '2024-01-02', rankings: [rankingRow('C', 0.7)] })

    it.each([
      ['a one-day step', (s: SimulationState) => s.stepNextDay()],
      ['a period change', (s: SimulationState) => s.setRankingPeriod('two_years')],
      ['a buy', (s: SimulationState) => s.buyFund('C', 10000)],
      ['a sale', (s: SimulationState) => s.sellHolding('lot-1')],
      ['a reload', (s: SimulationState) => s.reloadDashboard()],
    ])('%s', async (_name, change) => {
      let board = before
      const asyncAnswer = (event: string) => (args: Record<string, unknown>) => {
        queueMicrotask(() => answer(event, String(args.requestId), board))
        return null
      }
      fake.handlers.get_simulation_dashboard_async = asyncAnswer('simulation-dashboard-result')
      fake.handlers.step_simulation_day_async = asyncAnswer('simulation-step-result')
      fake.handlers.sell_simulation_holding_async = asyncAnswer('simulation-step-result')
      fake.handlers.set_simulation_ranking_period = () => after
      fake.handlers.buy_simulation_fund = () => after
      const s = mountState()
      s.selectedProjectId.value = 'sim-1'
      await settle()
      expect(s.selectedFundCode.value).toBe('A')
      expect(commandCalls(fake, 'get_simulation_fund_history_remote')).toHaveLength(1)
      board = after
      await change(s)
      await settle()
      expect(s.selectedFundCode.value).toBe('C')
      expect(commandCalls(fake, 'get_simulation_fund_history_remote').slice(1)).toEqual([
        expect.objectContaining({ code: 'C', endDate: '2024-01-02' }),
      ])
    })
  })
})
