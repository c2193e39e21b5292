import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPendingRequests, dashboardRequestId, stepRequestId } from '../src/api/pending'
import { createSimulationAsyncClient } from '../src/api/simulationAsync'
import { invokeTimed } from '../src/api/timing'
import { commandCalls, installFakeShell, removeFakeShell } from './fakeShell'

describe('request ids', () => {
  it('follow the dashboard and step forms', () => {
    expect(dashboardRequestId('sim-1', 1700000000000, 0.5)).toBe('sim-1-1700000000000-i')
    expect(stepRequestId('sim-1', 1700000000000, 0.25)).toBe('step-sim-1-1700000000000-9')
    expect(stepRequestId('sim-7')).toMatch(/^step-sim-7-\d{13,}-[0-9a-z]+$/)
    expect(dashboardRequestId('sim-7')).toMatch(/^sim-7-\d{13,}-[0-9a-z]+$/)
  })
})

const board = { project: { id: 'sim-1' } }
const never = () => new Promise<unknown>(() => {})

describe('pending requests', () => {
  it('ends each wait with its own event and ignores foreign ids', async () => {
    const pending = createPendingRequests('step')
    const mine = pending.request('a', never)
    expect(pending.settle({ request_id: 'other-window', dashboard: board, error: null })).toBe(false)
    expect(pending.size).toBe(1)
    expect(pending.settle({ request_id: 'a', dashboard: board, error: null })).toBe(true)
    await expect(mine).resolves.toBe(board)
    expect(pending.size).toBe(0)
    expect(pending.settle({ request_id: 'a', dashboard: board, error: null })).toBe(false)
  })

  it.each([
    ['dashboard', { dashboard: board, error: '模拟项目不存在' }, '模拟项目不存在'],
    ['dashboard', { dashboard: null, error: null }, '异步刷新未返回有效仪表盘数据'],
    ['step', { dashboard: null, error: null }, '异步推进未返回有效仪表盘数据'],
    ['step', { dashboard: null, error: '已经到达最新数据日期，不能继续推进' }, '已经到达最新数据日期，不能继续推进'],
  ] as const)('%s result %j rejects with %s', async (kind, result, text) => {
    const pending = createPendingRequests(kind)
    const wait = pending.request('id', never)
    pending.settle({ request_id: 'id', ...result })
    await expect(wait).rejects.toBe(text)
    expect(pending.size).toBe(0)
  })

  it('a rejected call removes its entry and passes the rejection on', async () => {
    const pending = createPendingRequests('dashboard')
    await expect(pending.request('x', () => Promise.reject('invalid args'))).rejects.toBe('invalid args')
    expect(pending.size).toBe(0)
  })

  it.each([
    ['dashboard', '仪表盘刷新已取消: '],
    ['step', '日期推进已取消: '],
  ] as const)('tearing down %s waits rejects each with its id', async (kind, prefix) => {
    const pending = createPendingRequests(kind)
    const first = pending.request('r1', never)
    const second = pending.request('r2', never)
    pending.cancelAll()
    await expect(first).rejects.toBe(prefix + 'r1')
    await expect(second).rejects.toBe(prefix + 'r2')
    expect(pending.size).toBe(0)
  })
})

describe('simulation async client in the shell', () => {
  afterEach(removeFakeShell)

  it('sends requestId and takes the dashboard from its event only', async () => {
    const fake = installFakeShell({ step_simulation_day_async: () => null, get_simulation_dashboard_async: () => null })
    const client = createSimulationAsyncClient()
    await vi.waitFor(() => expect(fake.listenerCount('simulation-step-result')).toBe(1))
    const step = client.stepDay('tok', 'sim-1')
    await vi.waitFor(() => expect(commandCalls(fake, 'step_simulation_day_async')).toHaveLength(1))
    const args = commandCalls(fake, 'step_simulation_day_async')[0] as Record<string, unknown>
    expect(args).toMatchObject({ token: 'tok', id: 'sim-1' })
    expect(args.requestId).toMatch(/^step-sim-1-/)
    // A dashboard event with the same id is not a step result.
    fake.emit('simulation-dashboard-result', { request_id: args.requestId, dashboard: {}, error: null })
    fake.emit('simulation-step-result', { request_id: 'step-sim-1-0-other', dashboard: {}, error: null })
    fake.emit('simulation-step-result', { request_id: args.requestId, dashboard: board, error: null })
    await expect(step).resolves.toBe(board)

    const refresh = client.dashboard('tok', 'sim-1')
    client.dispose()
    await expect(refresh).rejects.toMatch(/^仪表盘刷新已取消: sim-1-\d+-/)
    expect(fake.listenerCount('simulation-step-result')).toBe(0)
    expect(fake.listenerCount('simulation-dashboard-result')).toBe(0)
  })
})

describe('invokeTimed', () => {
  let info: ReturnType<typeof vi.spyOn>
  let warn: ReturnType<typeof vi.spyOn>
  beforeEach(() => {
    installFakeShell({ ok_cmd: () => ({ v: 1 }), bad_cmd: () => Promise.reject('可用现金不足') })
    info = vi.spyOn(console, 'info').mockImplementation(() => {})
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    removeFakeShell()
    localStorage.clear()
  })

  it('writes one line per call while the switch reads "1"', async () => {
    localStorage.setItem('nuvekIpcTiming', '1')
    await expect(invokeTimed('ok_cmd', {})).resolves.toEqual({ v: 1 })
    await expect(invokeTimed('bad_cmd', {})).rejects.toBe('可用现金不足')
    expect(info).toHaveBeenCalledTimes(1)
    expect(info.mock.calls[0]).toHaveLength(1)
    expect(info.mock.calls[0][0]).toMatch(/^\[nuvek-ipc\] ok_cmd \d+ms ok$/)
    expect(warn).toHaveBeenCalledTimes(1)
    expect(warn.mock.calls[0][0]).toMatch(/^\[nuvek-ipc\] bad_cmd \d+ms err$/)
    expect(warn.mock.calls[0][1]).toBe('可用现金不足')
  })

  it.each([['0'], ['true'], [null]])('writes nothing with the switch %j', async (value) => {
    if (value !== null) localStorage.setItem('nuvekIpcTiming', value)
    await invokeTimed('ok_cmd', {})
    await invokeTimed('bad_cmd', {}).catch(() => {})
    expect(info).not.toHaveBeenCalled()
    expect(warn).not.toHaveBeenCalled()
  })

  it('counts an unreadable switch as off', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    await expect(invokeTimed('ok_cmd', {})).resolves.toEqual({ v: 1 })
    expect(info).not.toHaveBeenCalled()
  })
})
