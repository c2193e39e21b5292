// The three sub-windows: created hidden and undecorated inside the shell, browser windows
// outside it.
import { ElMessage } from 'element-plus'
import type { Router, RouteLocationRaw } from 'vue-router'
import type { RankingPeriod } from '../lib/query'
import { closeWindow, createWindow, emitTo, focusWindow, inShell, windowExists } from './index'
import type { ShellWindowOptions } from './types'

export const OPERATE_WINDOW = 'simulation-operate'
export const HOLDINGS_WINDOW = 'simulation-holdings'
export const FUND_CHART_WINDOW = 'simulation-fund-chart'

export const FUND_CHART_SELECT_EVENT = 'simulation-fund-chart-select'

export interface FundChartSelectPayload {
  projectId: string
  fundCode: string
  chartPeriod?: RankingPeriod
}

function absoluteUrl(router: Router, to: RouteLocationRaw): string {
  return new URL(router.resolve(to).href, window.location.href).href
}

function subWindow(url: string, title: string, width: number, height: number): ShellWindowOptions {
  return { url, title, width, height, decorations: false, resizable: true, visible: false }
}

function openInBrowser(url: string, target: string, features = ''): void {
  window.open(url, target, ['noopener', 'noreferrer', features].filter(Boolean).join(','))
}

function reportFailure(text: string, err: unknown): void {
  console.error(text, err)
  ElMessage.error(text)
}

// A window of that label goes first; without one the close fails, which changes nothing. The
// label is free once the close has answered.
async function recreateWindow(label: string, options: ShellWindowOptions): Promise<void> {
  await closeWindow(label).catch(() => {})
  await createWindow(label, options)
}

export async function openOperateWindow(router: Router, projectId: string): Promise<void> {
  const failure = '打开操作窗口失败'
  try {
    const url = absoluteUrl(router, { name: 'simulationOperate', query: { project: projectId } })
    if (!inShell()) return openInBrowser(url, '_blank')
    await recreateWindow(OPERATE_WINDOW, subWindow(url, '模拟投资 · 操作', 1100, 760))
  } catch (err) {
    reportFailure(failure, err)
  }
}

export async function openHoldingsWindow(router: Router, projectId: string): Promise<void> {
  const failure = '打开持仓窗口失败'
  try {
    const url = absoluteUrl(router, { name: 'simulationHoldings', query: { project: projectId } })
    if (!inShell()) return openInBrowser(url, HOLDINGS_WINDOW)
    await recreateWindow(HOLDINGS_WINDOW, subWindow(url, '模拟投资 · 持仓', 720, 640))
  } catch (err) {
    reportFailure(failure, err)
  }
}

export async function openFundChartWindow(
  router: Router,
  projectId: string,
  fundCode: string,
  chartPeriod?: RankingPeriod,
): Promise<void> {
  const failure = '打开基金趋势窗口失败'
  try {
    const query: Record<string, string> = { project: projectId, fund: fundCode }
    if (chartPeriod) query.chartPeriod = chartPeriod
    const url = absoluteUrl(router, { name: 'simulationFundChart', query })
    if (!inShell()) return openInBrowser(url, FUND_CHART_WINDOW, 'width=800,height=400')
    if (!(await windowExists(FUND_CHART_WINDOW))) {
      return await createWindow(FUND_CHART_WINDOW, subWindow(url, '基金趋势图', 800, 400))
    }
    // The open chart takes the new fund instead. Pages are not granted the focus, so the window
    // may stay where it is.
    const payload: FundChartSelectPayload = { projectId, fundCode }
    if (chartPeriod) payload.chartPeriod = chartPeriod
    await emitTo(FUND_CHART_WINDOW, FUND_CHART_SELECT_EVENT, payload)
    await focusWindow(FUND_CHART_WINDOW).catch(() => {})
  } catch (err) {
    reportFailure(failure, err)
  }
}
