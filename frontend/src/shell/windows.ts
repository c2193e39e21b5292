// The three sub-windows: created hidden and undecorated inside the shell, browser windows
// outside it.
import { ElMessage } from 'element-plus'
import type { Router, RouteLocationRaw } from 'vue-router'
import type { RankingPeriod } from '../lib/query'
import { createWindow, emitTo, inShell, windowLabel } from './index'
import type { ShellWindowOptions } from './types'

export const OPERATE_WINDOW = 'simulation-operate'
export const HOLDINGS_WINDOW = 'simulation-holdings'
export const FUND_CHART_WINDOW = 'simulation-fund-chart'

export const FUND_CHART_SELECT_EVENT = 'simulation-fund-chart-select'
/** Asks a window to close itself: the shell closes only the window that asks. */
export const CLOSE_WINDOW_EVENT = 'nuvek-close-window'

export interface FundChartSelectPayload {
  projectId: string
  fundCode: string
  chartPeriod?: RankingPeriod
}

const ALREADY_EXISTS = /already exists/
const CLOSE_WAIT_MS = 25
const CLOSE_WAIT_TRIES = 80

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

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

// Closes a window of that label if one is open (it closes itself on request), then creates it
// anew once the label is free.
async function recreateWindow(label: string, options: ShellWindowOptions): Promise<void> {
  try {
    return await createWindow(label, options)
  } catch (err) {
    if (!ALREADY_EXISTS.test(String(err))) throw err
  }
  if (label !== windowLabel()) await emitTo(label, CLOSE_WINDOW_EVENT).catch(() => {})
  for (let tries = 1; ; ++tries) {
    await sleep(CLOSE_WAIT_MS)
    try {
      return await createWindow(label, options)
    } catch (err) {
      if (!ALREADY_EXISTS.test(String(err)) || tries >= CLOSE_WAIT_TRIES) throw err
    }
  }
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
    try {
      return await createWindow(FUND_CHART_WINDOW, subWindow(url, '基金趋势图', 800, 400))
    } catch (err) {
      if (!ALREADY_EXISTS.test(String(err))) throw err
    }
    // The open chart takes the new fund instead. Focusing another window is not granted to
    // pages, so the window stays where it is.
    const payload: FundChartSelectPayload = { projectId, fundCode }
    if (chartPeriod) payload.chartPeriod = chartPeriod
    await emitTo(FUND_CHART_WINDOW, FUND_CHART_SELECT_EVENT, payload)
  } catch (err) {
    reportFailure(failure, err)
  }
}
