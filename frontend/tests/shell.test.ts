import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createRouter, createMemoryHistory } from 'vue-router'
import { ElMessage } from 'element-plus'
import { routes } from '../src/router'
import { emitTo, invoke, listen } from '../src/shell'
import { openFundChartWindow, openHoldingsWindow, openOperateWindow } from '../src/shell/windows'
import { installFakeShell, removeFakeShell } from './fakeShell'

const router = createRouter({ history: createMemoryHistory(), routes })
const origin = window.location.origin

let errors: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  errors = vi.spyOn(ElMessage, 'error').mockImplementation(() => ({ close() {} }) as never)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(removeFakeShell)

describe('outside the shell', () => {
  it('commands reject, events stay silent', async () => {
    await expect(invoke('user_me', { token: 't' })).rejects.toBeTypeOf('string')
    const unlisten = await listen('simulation-state-changed', () => {})
    expect(unlisten).toBeTypeOf('function')
    await expect(emitTo('simulation-fund-chart', 'x', null)).resolves.toBeUndefined()
  })

  it('opens browser windows without opener or referrer', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await openOperateWindow(router, 'sim-1')
    await openHoldingsWindow(router, 'sim-1')
    await openFundChartWindow(router, 'sim-1', '000001', 'two_years')
    await openFundChartWindow(router, 'sim-1', '000002')
    expect(open.mock.calls).toEqual([
      [`${origin}/simulation/operate?project=sim-1`, '_blank', 'noopener,noreferrer'],
      [`${origin}/simulation/holdings?project=sim-1`, 'simulation-holdings', 'noopener,noreferrer'],
      [`${origin}/simulation/fund-chart?project=sim-1&fund=000001&chartPeriod=two_years`, 'simulation-fund-chart', 'noopener,noreferrer,width=800,height=400'],
      [`${origin}/simulation/fund-chart?project=sim-1&fund=000002`, 'simulation-fund-chart', 'noopener,noreferrer,width=800,height=400'],
    ])
  })

  it('shows the failure text when the browser refuses', async () => {
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('blocked')
    })
    await openHoldingsWindow(router, 'sim-1')
    expect(errors).toHaveBeenCalledWith('打开持仓窗口失败')
  })
})

describe('inside the shell', () => {
  it('creates a sub-window hidden, undecorated and resizable on the page origin', async () => {
    const fake = installFakeShell()
    await openOperateWindow(router, 'sim-9')
    expect(fake.calls).toEqual([
      { op: 'close', args: 'simulation-operate' },
      {
        op: 'createWindow',
        args: {
          label: 'simulation-operate',
          url: `${origin}/simulation/operate?project=sim-9`,
          title: '模拟投资 · 操作',
          width: 1100,
          height: 760,
          decorations: false,
          resizable: true,
          visible: false,
        },
      },
    ])
    expect(errors).not.toHaveBeenCalled()
  })

  it.each([
    ['simulation-operate', openOperateWindow, '/simulation/operate'],
    ['simulation-holdings', openHoldingsWindow, '/simulation/holdings'],
  ])('reopening %s closes the first window and creates it anew', async (label, open, path) => {
    const fake = installFakeShell()
    await open(router, 'sim-1')
    await open(router, 'sim-2')
    const calls = fake.calls.map((c) => [c.op, c.op === 'createWindow' ? (c.args as { url: string }).url : c.args])
    expect(calls).toEqual([
      ['close', label],
      ['createWindow', `${origin}${path}?project=sim-1`],
      ['close', label],
      ['createWindow', `${origin}${path}?project=sim-2`],
    ])
    expect(fake.windows.has(label)).toBe(true)
    expect(errors).not.toHaveBeenCalled()
  })

  it('opening the fund chart again retargets the one window and asks for the focus', async () => {
    const fake = installFakeShell()
    await openFundChartWindow(router, 'sim-1', '000001')
    await openFundChartWindow(router, 'sim-1', '000002', 'three_years')
    await openFundChartWindow(router, 'sim-1', '000003')
    const select = (payload: object) => ({ op: 'emitTo', args: { label: 'simulation-fund-chart', event: 'simulation-fund-chart-select', payload } })
    expect(fake.calls.slice(1)).toEqual([
      expect.objectContaining({ op: 'createWindow' }),
      { op: 'exists', args: 'simulation-fund-chart' },
      select({ projectId: 'sim-1', fundCode: '000002', chartPeriod: 'three_years' }),
      { op: 'setFocus', args: 'simulation-fund-chart' },
      { op: 'exists', args: 'simulation-fund-chart' },
      select({ projectId: 'sim-1', fundCode: '000003' }),
      { op: 'setFocus', args: 'simulation-fund-chart' },
    ])
    expect(fake.calls[0]).toEqual({ op: 'exists', args: 'simulation-fund-chart' })
    expect(fake.calls[1].args as { width: number; height: number; title: string }).toMatchObject({ width: 800, height: 400, title: '基金趋势图' })
    // The refused focus request is no failure.
    expect(errors).not.toHaveBeenCalled()
  })

  it('creates the fund chart anew once its window has closed', async () => {
    const fake = installFakeShell()
    await openFundChartWindow(router, 'sim-1', '000001')
    fake.windows.delete('simulation-fund-chart')
    await openFundChartWindow(router, 'sim-1', '000002')
    expect(fake.calls.filter((c) => c.op === 'createWindow')).toHaveLength(2)
    expect(fake.calls.some((c) => c.op === 'emitTo')).toBe(false)
  })

  it.each([
    [openOperateWindow, '打开操作窗口失败'],
    [openHoldingsWindow, '打开持仓窗口失败'],
  ])('a refused creation shows %s', async (open, text) => {
    const fake = installFakeShell()
    fake.api.createWindow = () => Promise.reject('window main is not allowed to createWindow')
    await open(router, 'sim-1')
    expect(errors).toHaveBeenCalledWith(text)
    expect(console.error).toHaveBeenCalledWith(text, 'window main is not allowed to createWindow')
  })

  it('a refused fund chart shows its text', async () => {
    const fake = installFakeShell()
    fake.api.createWindow = () => Promise.reject('invalid window')
    await openFundChartWindow(router, 'sim-1', '000001')
    expect(errors).toHaveBeenCalledWith('打开基金趋势窗口失败')
  })
})
