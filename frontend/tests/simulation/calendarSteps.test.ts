import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runCalendarSteps, type CalendarStepRun } from '../../src/lib/calendarSteps'

// A project `left` days before its latest date; each step moves it one day on.
function project(left: number) {
  const calls: number[] = []
  const messages: string[] = []
  const progress: [number, number][] = []
  const hooks = {
    canStep: () => left > 0,
    step: vi.fn(async () => {
      calls.push(Date.now())
      left--
    }),
    progress: (c: number, t: number) => void progress.push([c, t]),
    warn: (t: string) => void messages.push(`warn:${t}`),
    info: (t: string) => void messages.push(`info:${t}`),
  }
  return { hooks, calls, messages, progress }
}

describe('runCalendarSteps', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(0)
  })
  afterEach(() => vi.useRealTimers())

  it('makes four steps about one per second and then warns at the latest date', async () => {
    const p = project(4)
    const done = runCalendarSteps(7, { cancelled: false }, p.hooks)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(await done).toBe(4)
    expect(p.calls).toEqual([0, 1000, 2000, 3000])
    expect(p.progress).toEqual([[1, 7], [2, 7], [3, 7], [4, 7]])
    expect(p.messages).toEqual(['warn:已到达数据最新日期，无法继续推进'])
  })

  it('makes no step and shows no warning at the latest date', async () => {
    const p = project(0)
    expect(await runCalendarSteps(7, { cancelled: false }, p.hooks)).toBe(0)
    expect(p.hooks.step).not.toHaveBeenCalled()
    expect(p.messages).toEqual([])
  })

  it('stops during the wait between two steps', async () => {
    const p = project(30)
    const run: CalendarStepRun = { cancelled: false }
    const done = runCalendarSteps(30, run, p.hooks)
    await vi.advanceTimersByTimeAsync(1500)
    run.cancelled = true
    await vi.advanceTimersByTimeAsync(5000)
    expect(await done).toBe(2)
    expect(p.calls).toEqual([0, 1000])
    expect(p.messages).toEqual(['info:已停止批量推进'])
  })

  it('runs all steps when the data lasts', async () => {
    const p = project(100)
    const done = runCalendarSteps(7, { cancelled: false }, p.hooks)
    await vi.advanceTimersByTimeAsync(7000)
    expect(await done).toBe(7)
    expect(p.messages).toEqual([])
  })

  it('ends with the failing step and keeps the steps made', async () => {
    const p = project(10)
    let n = 0
    p.hooks.step.mockImplementation(async () => {
      if (++n === 3) throw '基金数据不存在: 000001'
    })
    const done = runCalendarSteps(7, { cancelled: false }, p.hooks)
    const failed = expect(done).rejects.toBe('基金数据不存在: 000001')
    await vi.advanceTimersByTimeAsync(5000)
    await failed
    expect(p.progress).toEqual([[1, 7], [2, 7]])
  })
})
