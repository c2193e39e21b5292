// The asynchronous simulation commands of one state: each call waits for its result event.
import { listen } from '../shell'
import { createPendingRequests, dashboardRequestId, stepRequestId } from './pending'
import { invokeTimed } from './timing'
import type { SimulationDashboardView, SimulationResultPayload } from './types'

export const DASHBOARD_RESULT_EVENT = 'simulation-dashboard-result'
export const STEP_RESULT_EVENT = 'simulation-step-result'

export interface SimulationAsyncClient {
  dashboard(token: string, projectId: string): Promise<SimulationDashboardView>
  stepDay(token: string, projectId: string): Promise<SimulationDashboardView>
  stepCalendarDays(token: string, projectId: string, days: number): Promise<SimulationDashboardView>
  sell(token: string, projectId: string, holdingId: string, sellShares?: number): Promise<SimulationDashboardView>
  /** Stops listening and rejects every open wait. */
  dispose(): void
}

export function createSimulationAsyncClient(): SimulationAsyncClient {
  const dashboards = createPendingRequests('dashboard')
  const steps = createPendingRequests('step')
  let disposed = false
  const unlisteners: Array<() => void> = []
  const subscribe = (event: string, settle: (p: SimulationResultPayload) => boolean) =>
    listen<SimulationResultPayload>(event, (e) => settle(e.payload)).then(
      (unlisten) => void (disposed ? unlisten() : unlisteners.push(unlisten)),
      (err) => console.error(`failed to listen for ${event}`, err),
    )
  // The page takes an event only once its listener is in place, and a fast back end answers
  // before that: no request goes out until both are.
  const listening = Promise.all([
    subscribe(DASHBOARD_RESULT_EVENT, dashboards.settle),
    subscribe(STEP_RESULT_EVENT, steps.settle),
  ])

  const step = (projectId: string, cmd: string, args: Record<string, unknown>) => {
    const requestId = stepRequestId(projectId)
    return steps.request(requestId, () => listening.then(() => invokeTimed(cmd, { ...args, id: projectId, requestId })))
  }
  return {
    dashboard(token, projectId) {
      const requestId = dashboardRequestId(projectId)
      return dashboards.request(requestId, () =>
        listening.then(() => invokeTimed('get_simulation_dashboard_async', { token, id: projectId, requestId })),
      )
    },
    stepDay: (token, projectId) => step(projectId, 'step_simulation_day_async', { token }),
    stepCalendarDays: (token, projectId, days) =>
      step(projectId, 'step_simulation_calendar_days_async', { token, days }),
    sell(token, projectId, holdingId, sellShares) {
      const args: Record<string, unknown> = { token, holdingId }
      if (sellShares !== undefined) args.sellShares = sellShares
      return step(projectId, 'sell_simulation_holding_async', args)
    },
    dispose() {
      disposed = true
      unlisteners.splice(0).forEach((unlisten) => unlisten())
      dashboards.cancelAll()
      steps.cancelAll()
    },
  }
}
