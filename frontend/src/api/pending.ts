// Requests whose answer arrives as an event carrying the request id.
import type { SimulationDashboardView, SimulationResultPayload } from './types'

export type AsyncKind = 'dashboard' | 'step'

const NO_DASHBOARD: Record<AsyncKind, string> = {
  dashboard: '异步刷新未返回有效仪表盘数据',
  step: '异步推进未返回有效仪表盘数据',
}

const CANCELLED: Record<AsyncKind, string> = {
  dashboard: '仪表盘刷新已取消: ',
  step: '日期推进已取消: ',
}

function randomPart(random: number): string {
  return random.toString(36).slice(2)
}

export function dashboardRequestId(projectId: string, now = Date.now(), random = Math.random()): string {
  return `${projectId}-${now}-${randomPart(random)}`
}

export function stepRequestId(projectId: string, now = Date.now(), random = Math.random()): string {
  return `step-${projectId}-${now}-${randomPart(random)}`
}

interface Entry<T> {
  resolve: (value: T) => void
  reject: (reason: unknown) => void
}

export interface PendingRequests<T = SimulationDashboardView> {
  /** Keeps an entry under `id`, then calls; a rejected call removes it and passes the rejection on. */
  request(id: string, call: () => Promise<unknown>): Promise<T>
  /** Ends the wait that the payload answers; false when it belongs to nobody here. */
  settle(payload: SimulationResultPayload<T>): boolean
  /** Rejects every open wait: nobody is left to receive them. */
  cancelAll(): void
  readonly size: number
}

export function createPendingRequests<T = SimulationDashboardView>(kind: AsyncKind): PendingRequests<T> {
  const entries = new Map<string, Entry<T>>()
  return {
    request(id, call) {
      return new Promise<T>((resolve, reject) => {
        entries.set(id, { resolve, reject })
        call().catch((err: unknown) => {
          if (entries.delete(id)) reject(err)
        })
      })
    },
    settle(payload) {
      const entry = entries.get(payload?.request_id)
      if (!entry) return false
      entries.delete(payload.request_id)
      if (payload.error != null) entry.reject(payload.error)
      else if (payload.dashboard == null) entry.reject(NO_DASHBOARD[kind])
      else entry.resolve(payload.dashboard)
      return true
    },
    cancelAll() {
      const open = [...entries]
      entries.clear()
      for (const [id, entry] of open) entry.reject(CANCELLED[kind] + id)
    },
    get size() {
      return entries.size
    },
  }
}
