// The multi-day step: a run of one-day steps about one per second, stoppable between steps.

export const CALENDAR_STEP_INTERVAL_MS = 1000
export const REACHED_LATEST_TEXT = '已到达数据最新日期，无法继续推进'
export const STOPPED_TEXT = '已停止批量推进'

export interface CalendarStepRun {
  cancelled: boolean
}

export interface CalendarStepHooks {
  /** Whether the dashboard as it stands now may be stepped. */
  canStep(): boolean
  /** One day; its dashboard is in place when it resolves. A rejection ends the run. */
  step(): Promise<void>
  progress(current: number, total: number): void
  warn(text: string): void
  info(text: string): void
  wait?(ms: number): Promise<void>
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/** Runs up to `total` one-day steps; answers the number of steps made. */
export async function runCalendarSteps(total: number, run: CalendarStepRun, hooks: CalendarStepHooks): Promise<number> {
  const wait = hooks.wait ?? sleep
  let made = 0
  let stopped = false
  for (let i = 0; i < total; i++) {
    if (run.cancelled) {
      stopped = true
      break
    }
    if (i > 0) {
      await wait(CALENDAR_STEP_INTERVAL_MS)
      if (run.cancelled) {
        stopped = true
        break
      }
    }
    if (!hooks.canStep()) {
      if (made > 0) hooks.warn(REACHED_LATEST_TEXT)
      break
    }
    await hooks.step()
    made++
    hooks.progress(i + 1, total)
  }
  if (stopped) hooks.info(STOPPED_TEXT)
  return made
}
