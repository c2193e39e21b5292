// The fund dashboard state of the main window: the fund index under the chosen sort, the search,
// and the selected fund's history with its chart. DashboardHome creates it once and hands it to
// every tab.
import { computed, inject, nextTick, provide, ref, shallowRef, watch, type InjectionKey } from 'vue'
import {
  FUND_HISTORY_RESULT,
  getFundIndexFromServer,
  requestFundHistory,
  type FundHistoryDetail,
  type FundHistoryResultPayload,
  type FundRankingRow,
} from '../api/funds'
import { rejectionText } from '../lib/errors'
import { formatAthScore, formatScorePercent, scoreGrade } from '../lib/format'
import {
  competitionRanks,
  filterFunds,
  fundListCountLabel as countLabel,
  leaderboardBanner as banner,
  sortFunds,
  sortOption,
  type FundListSort,
} from '../lib/fundRanking'
import { buildHistoryChartOption, readChartColors } from '../lib/historyChart'
import type { RankingPeriod } from '../lib/query'
import { onLogIn, useAuthSession } from './useAuthSession'
import { useLineChart } from './useLineChart'
import { useShellListener } from './useShellListener'

export function useFundDashboard() {
  const session = useAuthSession()

  const funds = shallowRef<FundRankingRow[]>([])
  const fundListSortBy = ref<FundListSort>('total')
  const selectedPeriod = ref<RankingPeriod>('one_year')
  const searchText = ref('')
  const selectedFundCode = ref('')
  const selectedHistory = shallowRef<FundHistoryDetail | null>(null)
  const loading = ref(false)
  const historyLoading = ref(false)
  const errorMessage = ref('')
  /** Counts the history loads that ended with a history, for the panel's flash and reveal. */
  const historyRevision = ref(0)
  const chartRef = ref<HTMLElement | null>(null)
  const chart = useLineChart(chartRef)

  const filteredFunds = computed(() => filterFunds(funds.value, searchText.value))
  const leaderboardBanner = computed(() => banner(filteredFunds.value, fundListSortBy.value))
  const dailyTotalScoreRankByCode = computed(() => competitionRanks(funds.value, 'score'))
  const fundListCountLabel = computed(() => countLabel(filteredFunds.value.length))
  const selectedRow = computed(() => funds.value.find((f) => f.code === selectedFundCode.value))

  // The last load owns the list: an answer to an earlier sort or period that arrives after it
  // is dropped.
  let lastLoad = 0

  async function loadFunds(): Promise<void> {
    const load = ++lastLoad
    loading.value = true
    errorMessage.value = ''
    funds.value = []
    selectedHistory.value = null
    try {
      const sort = fundListSortBy.value
      const rows = await getFundIndexFromServer(await session.getToken(), sortOption(sort).sortBy)
      if (load !== lastLoad) return
      funds.value = sortFunds(rows, sort)
      const current = selectedFundCode.value
      if (current && funds.value.some((f) => f.code === current)) {
        void loadHistory(current)
      } else {
        // The watch on the selection loads the new fund's history.
        selectedFundCode.value = funds.value[0]?.code ?? ''
      }
    } catch (err) {
      if (load === lastLoad) errorMessage.value = rejectionText(err)
    } finally {
      if (load === lastLoad) loading.value = false
    }
  }

  async function loadHistory(code: string): Promise<void> {
    historyLoading.value = true
    const row = funds.value.find((f) => f.code === code)
    try {
      await requestFundHistory(
        await session.getToken(),
        code,
        selectedPeriod.value,
        row?.metrics ?? null,
        row?.name ?? '',
      )
    } catch (err) {
      errorMessage.value = rejectionText(err)
      historyLoading.value = false
    }
  }

  // Only the answer for the selected fund and period counts; events of earlier selections and of
  // other windows' requests are dropped.
  function takeHistoryResult(payload: FundHistoryResultPayload): void {
    if (payload.code !== selectedFundCode.value || payload.period !== selectedPeriod.value) return
    historyLoading.value = false
    if (payload.error) {
      errorMessage.value = payload.error
      return
    }
    if (!payload.history) return
    selectedHistory.value = payload.history
    historyRevision.value++
    void nextTick(drawChart)
  }

  function drawChart(): void {
    const history = selectedHistory.value
    const el = chartRef.value
    if (!history || !el) return
    // Colours are read on every draw, so a theme change reaches the next chart.
    const colors = readChartColors(getComputedStyle(el))
    chart.draw(buildHistoryChartOption(history, colors)).catch((err) => console.error('failed to draw the chart', err))
  }

  useShellListener<FundHistoryResultPayload>(FUND_HISTORY_RESULT, (event) => takeHistoryResult(event.payload))

  watch([fundListSortBy, selectedPeriod], () => void loadFunds())
  onLogIn(loadFunds)
  watch(selectedFundCode, (code) => {
    if (code) void loadHistory(code)
  })

  return {
    funds,
    filteredFunds,
    fundListSortBy,
    selectedPeriod,
    searchText,
    selectedFundCode,
    selectedHistory,
    selectedRow,
    loading,
    historyLoading,
    errorMessage,
    historyRevision,
    leaderboardBanner,
    dailyTotalScoreRankByCode,
    fundListCountLabel,
    scorePercent: formatScorePercent,
    formatAthScore,
    grade: scoreGrade,
    chartRef,
    loadFunds,
    loadHistory,
    takeHistoryResult,
  }
}

export type FundDashboard = ReturnType<typeof useFundDashboard>

/** The key under which DashboardHome hands the state to its tabs ("fund-dashboard"). */
export const FUND_DASHBOARD_KEY: InjectionKey<FundDashboard> = Symbol('fund-dashboard')

export function provideFundDashboard(): FundDashboard {
  const dashboard = useFundDashboard()
  provide(FUND_DASHBOARD_KEY, dashboard)
  return dashboard
}

export function injectFundDashboard(): FundDashboard {
  const dashboard = inject(FUND_DASHBOARD_KEY)
  if (!dashboard) throw new Error('the fund dashboard state is provided by DashboardHome')
  return dashboard
}
