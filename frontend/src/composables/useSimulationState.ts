// The client-side state of one simulation view: projects, the selected project's dashboard, the
// selected fund's history, multi-day steps and the two charts. Each view makes its own.

import { computed, nextTick, onMounted, onUnmounted, ref, shallowRef, watch, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { useEventListener, useResizeObserver } from '@vueuse/core'
import type { ECharts } from '../lib/echartsSetup'
import { createSimulationAsyncClient } from '../api/simulationAsync'
import { invokeTimed } from '../api/timing'
import type { SimulationStateChangedPayload } from '../api/types'
import { useAuthSession } from './useAuthSession'
import { useShellListener } from './useShellListener'
import { rejectionText } from '../lib/errors'
import { money as formatMoney, percent as formatPercent } from '../lib/simulationFormat'
import { RANKING_PERIODS, type RankingPeriod } from '../lib/query'
import { runCalendarSteps, type CalendarStepRun } from '../lib/calendarSteps'
import { assetChartOption, fundChartOption, readChartTheme } from '../lib/simulationCharts'
import type {
  SimulationDashboardView,
  SimulationFundHistory,
  SimulationProjectSummary,
} from '../lib/simulationTypes'

export const MIN_START_DATE = '2020-01-01'
export const STATE_CHANGED_EVENT = 'simulation-state-changed'

export interface SimulationStateOptions {
  dashboardMode?: 'full' | 'overview'
  resolveFundHistoryPeriod?: () => RankingPeriod | null | undefined
}

export interface CalendarStepProgress {
  current: number
  total: number
}

interface ChartSlot {
  element: Ref<HTMLElement | null>
  chart: ECharts | null
  boundTo: HTMLElement | null
}

export function useSimulationState(options: SimulationStateOptions = {}) {
  const mode = options.dashboardMode ?? 'full'
  const session = useAuthSession()
  const token = () => session.token.value
  const client = createSimulationAsyncClient()

  // Counted, not flagged: overlapping actions keep `loading` set until the last one ends.
  const running = ref(0)
  const loading = computed(() => running.value > 0)
  const errorMessage = ref('')
  const projects = shallowRef<SimulationProjectSummary[]>([])
  const selectedProjectId = ref('')
  // Dashboards can carry a ranking of every fund: kept shallow, replaced whole.
  const dashboard = shallowRef<SimulationDashboardView | null>(null)
  const selectedFundCode = ref('')
  const selectedFundHistory = shallowRef<SimulationFundHistory | null>(null)
  const createName = ref('')
  const createStartDate = ref('')
  const createRankingPeriod = ref<RankingPeriod>('one_year')
  const periodOptions = RANKING_PERIODS
  const selectedRankingRows = computed(() => dashboard.value?.rankings ?? [])
  const selectedHoldingRows = computed(() => dashboard.value?.holdings ?? [])
  const calendarStepProgress = ref<CalendarStepProgress | null>(null)
  const fundChartRef = ref<HTMLElement | null>(null)
  const assetChartRef = ref<HTMLElement | null>(null)

  let dashboardSeq = 0
  let historySeq = 0
  // What the newest history request was for: a second trigger of the same change (the fund
  // watcher and the action that replaced the dashboard) sends nothing more.
  let historyFor: { board: SimulationDashboardView; code: string; period: string } | null = null
  // Every multi-day run of this view; the progress shown is the newest one's.
  const stepRuns: Array<{ run: CalendarStepRun; progress: CalendarStepProgress }> = []
  let disposed = false

  function fail(err: unknown) {
    const text = rejectionText(err)
    errorMessage.value = text
    // A window that is going away has nobody to show the toast to.
    if (!disposed) ElMessage.error(text)
  }

  /** Runs an action with `loading` set; answers whether it ended without a failure. */
  async function action(body: () => Promise<void>): Promise<boolean> {
    running.value++
    errorMessage.value = ''
    try {
      await body()
      return true
    } catch (err) {
      fail(err)
      return false
    } finally {
      running.value--
    }
  }

  function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    return invokeTimed<T>(cmd, args)
  }

  async function loadProjects() {
    projects.value = await call<SimulationProjectSummary[]>('list_simulation_projects', { token: token() })
  }

  /** The dashboard of a change or a step: the selected fund follows the new rankings. */
  function applyDashboard(next: SimulationDashboardView) {
    dashboard.value = next
    const rankings = next.rankings ?? []
    if (!rankings.some((row) => row.code === selectedFundCode.value)) {
      selectedFundCode.value = rankings[0]?.code ?? ''
    }
    syncCharts()
  }

  async function loadDashboard() {
    const id = selectedProjectId.value
    if (!id) {
      dashboard.value = null
      return
    }
    const seq = ++dashboardSeq
    const stale = () => seq !== dashboardSeq || id !== selectedProjectId.value
    let answer: SimulationDashboardView
    try {
      answer =
        mode === 'overview'
          ? await call<SimulationDashboardView>('get_simulation_dashboard_overview', { id })
          : ((await client.dashboard(token(), id)) as unknown as SimulationDashboardView)
    } catch (err) {
      // A superseded load fails quietly, as it would have succeeded quietly.
      if (stale()) return
      throw err
    }
    if (stale()) return
    applyDashboard(answer)
    await nextTick()
    void loadFundHistory()
  }

  async function quietReload() {
    errorMessage.value = ''
    try {
      await loadDashboard()
    } catch (err) {
      fail(err)
    }
  }

  async function loadFundHistory(force = false) {
    const id = selectedProjectId.value
    const code = selectedFundCode.value
    const board = dashboard.value
    if (!id || !code || !board) {
      historyFor = null
      selectedFundHistory.value = null
      return
    }
    const period = options.resolveFundHistoryPeriod?.() ?? board.ranking_period
    if (!force && historyFor?.board === board && historyFor.code === code && historyFor.period === period) return
    historyFor = { board, code, period }
    const seq = ++historySeq
    const row = board.rankings.find((r) => r.code === code)
    try {
      const history = await call<SimulationFundHistory>('get_simulation_fund_history_remote', {
        token: token(),
        endDate: board.current_date,
        period,
        code,
        metrics: row?.metrics ?? null,
      })
      if (seq !== historySeq) return
      selectedFundHistory.value = history
      syncCharts()
    } catch (err) {
      if (seq !== historySeq) return
      // Let the next trigger ask again.
      historyFor = null
      fail(err)
    }
  }

  function stepOnce(id: string): Promise<SimulationDashboardView> {
    return client.stepDay(token(), id) as unknown as Promise<SimulationDashboardView>
  }

  async function createProject() {
    await action(async () => {
      const start = createStartDate.value
      if (!start) return
      if (start < MIN_START_DATE) {
        ElMessage.warning('开始日期不能早于 2020/01/01')
        return
      }
      const created = await call<SimulationProjectSummary>('create_simulation_project', {
        token: token(),
        name: createName.value,
        startDate: start,
        rankingPeriod: createRankingPeriod.value,
      })
      createName.value = ''
      await loadProjects()
      // The list is ordered by name, so its last entry is not always the new project.
      const list = projects.value
      const made = list.find((p) => p.id === created?.id) ?? list[list.length - 1]
      if (made) selectedProjectId.value = made.id
    })
  }

  function deleteProject(id: string): Promise<boolean> {
    return action(async () => {
      await call('delete_simulation_project', { id })
      if (id === selectedProjectId.value) {
        selectedProjectId.value = ''
        dashboard.value = null
        selectedFundCode.value = ''
        selectedFundHistory.value = null
      }
      await loadProjects()
    })
  }

  async function stepNextDay() {
    await action(async () => {
      const id = selectedProjectId.value
      if (!id) return
      applyDashboard(await stepOnce(id))
      void loadFundHistory()
    })
  }

  async function stepCalendar(total: number) {
    await action(async () => {
      const id = selectedProjectId.value
      if (!id) return
      const entry = { run: { cancelled: false }, progress: { current: 0, total } }
      stepRuns.push(entry)
      showStepProgress()
      try {
        await runCalendarSteps(total, entry.run, {
          canStep: () => dashboard.value?.can_step_next_day === true,
          step: async () => applyDashboard(await stepOnce(id)),
          progress: (current, of) => {
            entry.progress = { current, total: of }
            showStepProgress()
          },
          warn: (text) => void ElMessage.warning(text),
          info: (text) => void ElMessage.info(text),
        })
      } finally {
        if (!disposed) void loadFundHistory()
        const at = stepRuns.indexOf(entry)
        if (at >= 0) stepRuns.splice(at, 1)
        showStepProgress()
      }
    })
  }

  const stepNextWeek = () => stepCalendar(7)
  const stepNextMonth = () => stepCalendar(30)
  const stepNextYear = () => stepCalendar(365)

  function showStepProgress() {
    calendarStepProgress.value = stepRuns.at(-1)?.progress ?? null
  }

  function stopCalendarStepSequence() {
    for (const { run } of stepRuns) run.cancelled = true
  }

  async function setRankingPeriod(period: string) {
    await action(async () => {
      const id = selectedProjectId.value
      if (!id) return
      applyDashboard(
        await call<SimulationDashboardView>('set_simulation_ranking_period', { token: token(), id, period }),
      )
      void loadFundHistory()
    })
  }

  function buyFund(code: string, amount: number): Promise<boolean> {
    return action(async () => {
      const id = selectedProjectId.value
      if (!id || !(amount > 0)) return
      applyDashboard(
        await call<SimulationDashboardView>('buy_simulation_fund', { token: token(), id, fundCode: code, amount }),
      )
      void loadFundHistory()
    })
  }

  function sellHolding(holdingId: string, shares?: number | null): Promise<boolean> {
    return action(async () => {
      const id = selectedProjectId.value
      if (!id) return
      const answer = await client.sell(token(), id, holdingId, shares ?? undefined)
      applyDashboard(answer as unknown as SimulationDashboardView)
      void loadFundHistory()
    })
  }

  const reloadDashboard = () => quietReload()
  const refreshFundHistory = () => loadFundHistory(true)

  // Charts: one instance per bound element, replaced when the element changes.
  const fundSlot: ChartSlot = { element: fundChartRef, chart: null, boundTo: null }
  const assetSlot: ChartSlot = { element: assetChartRef, chart: null, boundTo: null }

  async function chartFor(slot: ChartSlot): Promise<ECharts | null> {
    const el = slot.element.value
    if (!el) {
      slot.chart?.dispose()
      slot.chart = null
      slot.boundTo = null
      return null
    }
    const { init } = await import('../lib/echartsSetup')
    if (disposed || slot.element.value !== el) return null
    if (slot.chart && slot.boundTo !== el) {
      slot.chart.dispose()
      slot.chart = null
    }
    if (!slot.chart) {
      slot.chart = init(el)
      slot.boundTo = el
    }
    return slot.chart
  }

  async function drawCharts() {
    const theme = readChartTheme(getComputedStyle(document.documentElement))
    const board = dashboard.value
    if (board && assetChartRef.value) {
      const chart = await chartFor(assetSlot)
      chart?.setOption(assetChartOption(board.asset_snapshots ?? [], theme), { notMerge: true })
    } else await chartFor(assetSlot)
    const history = selectedFundHistory.value
    if (history && fundChartRef.value) {
      const chart = await chartFor(fundSlot)
      chart?.setOption(fundChartOption(history.points ?? [], theme), { notMerge: true })
    } else if (!fundChartRef.value) await chartFor(fundSlot)
  }

  let resizeFrame = 0
  function scheduleResize() {
    if (resizeFrame || disposed) return
    resizeFrame = requestAnimationFrame(() => {
      resizeFrame = 0
      fundSlot.chart?.resize()
      assetSlot.chart?.resize()
    })
  }

  /** Draws and resizes the charts after the next render. */
  function syncCharts() {
    void nextTick(async () => {
      if (disposed) return
      await drawCharts()
      scheduleResize()
    })
  }

  watch(selectedProjectId, () => {
    void action(loadDashboard)
  })
  watch(selectedFundCode, () => {
    void loadFundHistory()
  })
  watch([fundChartRef, assetChartRef], () => syncCharts())

  useShellListener<SimulationStateChangedPayload>(STATE_CHANGED_EVENT, (event) => {
    if (selectedProjectId.value && event.payload?.project_id === selectedProjectId.value) void quietReload()
  })
  useEventListener(window, 'resize', scheduleResize)
  useResizeObserver([fundChartRef, assetChartRef], scheduleResize)

  onMounted(() => {
    createStartDate.value = MIN_START_DATE
    // Only the main window's tab lists projects; the windows of one project never show the list,
    // and its valuation asks the fund service for every held fund of every project.
    if (mode === 'overview') loadProjects().catch(fail)
  })

  function teardown() {
    if (disposed) return
    disposed = true
    stopCalendarStepSequence()
    stepRuns.length = 0
    calendarStepProgress.value = null
    client.dispose()
    if (resizeFrame) cancelAnimationFrame(resizeFrame)
    for (const slot of [fundSlot, assetSlot]) {
      slot.chart?.dispose()
      slot.chart = null
      slot.boundTo = null
    }
  }
  // A closed window takes its page with it without unmounting anything.
  useEventListener(window, 'pagehide', teardown)
  onUnmounted(teardown)

  return {
    loading,
    errorMessage,
    projects,
    selectedProjectId,
    dashboard,
    selectedFundCode,
    selectedFundHistory,
    createName,
    createStartDate,
    createRankingPeriod,
    periodOptions,
    selectedRankingRows,
    selectedHoldingRows,
    calendarStepProgress,
    fundChartRef,
    assetChartRef,
    formatMoney,
    formatPercent,
    createProject,
    deleteProject,
    stepNextDay,
    stepNextWeek,
    stepNextMonth,
    stepNextYear,
    stopCalendarStepSequence,
    setRankingPeriod,
    buyFund,
    sellHolding,
    reloadDashboard,
    refreshFundHistory,
    syncCharts,
  }
}

export type SimulationState = ReturnType<typeof useSimulationState>
