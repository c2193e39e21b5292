import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { ElMessage, ElMessageBox } from 'element-plus'
import App from '../src/App.vue'
import AppTitleBar from '../src/components/AppTitleBar.vue'
import { checkForUpdateOnce, resetUpdateCheck } from '../src/components/updateCheck'
import { useAuthSession } from '../src/composables/useAuthSession'
import { resetShowAfterData, useShowAfterData } from '../src/composables/useShowAfterData'
import { routes } from '../src/router'
import { commandCalls, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell'

const user = { id: 1, email: 'u@x.cn', created_at: '2024-01-01T00:00:00Z' }
const auth = { token: 'tok', token_type: 'Bearer', expires_in_hours: 1, user }

async function settle() {
  for (let i = 0; i < 5; ++i) await flushPromises()
}

let fake: FakeShell
let toasts: Record<'error' | 'success' | 'info', ReturnType<typeof vi.spyOn>>

beforeEach(async () => {
  fake = installFakeShell({ user_login: () => auth, user_me: () => user })
  const quiet = () => ({ close() {} }) as never
  toasts = {
    error: vi.spyOn(ElMessage, 'error').mockImplementation(quiet),
    success: vi.spyOn(ElMessage, 'success').mockImplementation(quiet),
    info: vi.spyOn(ElMessage, 'info').mockImplementation(quiet),
  }
  await useAuthSession().clearSession()
  resetUpdateCheck()
})
afterEach(() => {
  removeFakeShell()
  localStorage.clear()
  document.body.innerHTML = ''
})

async function mountApp(path = '/') {
  const router = createRouter({ history: createMemoryHistory(), routes })
  router.push(path)
  await router.isReady()
  const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await settle()
  return w
}

const gateShown = () => document.querySelector('[data-testid="auth-gate"]') !== null

describe('App', () => {
  it('shows the gate over the route when nobody is logged in, without asking the back end', async () => {
    const w = await mountApp('/simulation/holdings?project=sim-1')
    expect(w.find('[data-testid="view-simulation-holdings"]').exists()).toBe(true)
    expect(gateShown()).toBe(true)
    expect(commandCalls(fake, 'user_me')).toEqual([])
    w.unmount()
  })

  it('paints the gate first and the route behind it one frame later', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    const w = await mountApp()
    const routeShown = () => w.find('[data-testid="view-dashboard"]').exists()
    expect(gateShown()).toBe(true)
    expect(routeShown()).toBe(false)
    frames.shift()!(0)
    frames.shift()!(0)
    await nextTick()
    expect(routeShown()).toBe(true)
    w.unmount()
  })

  it('loads the current user for a stored token and keeps the gate away', async () => {
    await useAuthSession().login('u@x.cn', 'pw')
    const w = await mountApp()
    expect(commandCalls(fake, 'user_me')).toEqual([{ token: 'tok' }])
    expect(useAuthSession().currentUser.value).toEqual(user)
    expect(gateShown()).toBe(false)
    w.unmount()
  })

  it('a refused token clears the session and shows the gate without a message', async () => {
    await useAuthSession().login('u@x.cn', 'pw')
    fake.handlers.user_me = () => Promise.reject('me HTTP 401 Unauthorized')
    const w = await mountApp()
    expect(gateShown()).toBe(true)
    expect(localStorage.getItem('nuvek_auth_token')).toBeNull()
    expect(toasts.error).not.toHaveBeenCalled()
    w.unmount()
  })

  it('leaves closing to the shell: no event of another page closes the window', async () => {
    const w = await mountApp('/simulation/operate?project=sim-1')
    expect(fake.listenerCount('nuvek-close-window')).toBe(0)
    fake.emit('nuvek-close-window', null)
    await settle()
    expect(fake.calls.map((c) => c.op)).not.toContain('close')
    w.unmount()
  })
})

describe('AppTitleBar', () => {
  const button = (w: ReturnType<typeof mount>, id: string) => w.get(`[data-testid="title-bar-${id}"]`)

  it('offers log-out only to a logged-in user and clears the session on confirmation', async () => {
    const confirm = vi.spyOn(ElMessageBox, 'confirm')
    const w = mount(AppTitleBar)
    await settle()
    expect(w.find('[data-testid="title-bar-logout"]').exists()).toBe(false)
    await useAuthSession().login('u@x.cn', 'pw')
    await nextTick()
    expect(button(w, 'logout').attributes('title')).toBe('退出登录')

    confirm.mockRejectedValueOnce('cancel')
    await button(w, 'logout').trigger('click')
    await settle()
    expect(useAuthSession().isAuthenticated.value).toBe(true)
    expect(confirm).toHaveBeenLastCalledWith('退出后将清除本地登录信息，需要重新登录才能使用相关功能。', '确认退出登录？', {
      type: 'warning',
      confirmButtonText: '退出登录',
      cancelButtonText: '取消',
    })

    confirm.mockResolvedValueOnce('confirm' as never)
    await button(w, 'logout').trigger('click')
    await settle()
    expect(useAuthSession().isAuthenticated.value).toBe(false)
    expect(localStorage.getItem('nuvek_auth_token')).toBeNull()
    expect(toasts.success).toHaveBeenLastCalledWith('已退出登录')
    expect(w.find('[data-testid="title-bar-logout"]').exists()).toBe(false)
    w.unmount()
  })

  it('draws the window buttons from the maximised state, read at mount and after each resize', async () => {
    const w = mount(AppTitleBar)
    await settle()
    expect(w.text()).toContain('nuvek')
    expect([button(w, 'minimize').text(), button(w, 'minimize').attributes('title')]).toEqual(['—', '最小化'])
    expect([button(w, 'maximize').text(), button(w, 'maximize').attributes('title')]).toEqual(['□', '最大化'])
    expect([button(w, 'close').text(), button(w, 'close').attributes('title')]).toEqual(['×', '关闭'])
    fake.maximized = true
    window.dispatchEvent(new Event('resize'))
    await settle()
    expect([button(w, 'maximize').text(), button(w, 'maximize').attributes('title')]).toEqual(['❐', '还原'])

    for (const id of ['minimize', 'maximize', 'close']) await button(w, id).trigger('click')
    await settle()
    expect(fake.calls.map((c) => c.op).filter((op) => ['minimize', 'toggleMaximize', 'close'].includes(op))).toEqual([
      'minimize',
      'toggleMaximize',
      'close',
    ])
    w.unmount()
  })

  it('drags on a primary press and toggles maximise on a double click', async () => {
    const w = mount(AppTitleBar)
    await settle()
    const drag = w.get('[data-testid="title-bar-drag"]')
    await drag.trigger('mousedown', { button: 0, detail: 1 })
    await drag.trigger('mousedown', { button: 2, detail: 1 })
    await drag.trigger('mousedown', { button: 0, detail: 2 })
    await settle()
    const ops = fake.calls.map((c) => c.op).filter((op) => op === 'startDragging' || op === 'toggleMaximize')
    expect(ops).toEqual(['startDragging', 'toggleMaximize'])
    w.unmount()
  })
})

describe('update check', () => {
  it('asks once per page load and shows nothing without an update', async () => {
    await checkForUpdateOnce()
    await checkForUpdateOnce()
    expect(fake.calls.filter((c) => c.op === 'checkUpdate')).toHaveLength(1)
    expect(toasts.info).not.toHaveBeenCalled()
    expect(toasts.error).not.toHaveBeenCalled()
  })

  it('installs an offered update and says so', async () => {
    fake.update = { version: '1.2.0', currentVersion: '1.1.0', notes: '', pubDate: '' }
    await checkForUpdateOnce()
    expect(toasts.info).toHaveBeenCalledWith('检测到新版本 1.2.0，正在下载并安装…')
    expect(fake.calls.map((c) => c.op)).toContain('downloadAndInstallUpdate')
    expect(toasts.success).toHaveBeenCalledWith('更新已安装完成，请关闭并重新打开应用生效。')
  })

  it.each([
    ['update manifest HTTP 404 Not Found', '自动更新失败：update manifest HTTP 404 Not Found'],
  ])('a failing check shows %s', async (error, text) => {
    fake.updateError = error
    await checkForUpdateOnce()
    expect(toasts.error).toHaveBeenCalledWith(text)
    expect(toasts.error).toHaveBeenCalledTimes(1)
  })
})

describe('show after data', () => {
  it('shows the window once, after the last load ended, and never again', async () => {
    resetShowAfterData()
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      setTimeout(() => cb(0), 0)
      return 0
    })
    const loading = ref(true)
    const Page = { setup: () => useShowAfterData(loading), template: '<div />' }
    const w = mount(Page)
    const shows = () => fake.calls.filter((c) => c.op === 'show').length
    loading.value = false
    await nextTick()
    loading.value = true
    await new Promise((r) => setTimeout(r, 20))
    expect(shows()).toBe(0)
    loading.value = false
    await vi.waitFor(() => expect(shows()).toBe(1))
    loading.value = true
    await nextTick()
    loading.value = false
    await new Promise((r) => setTimeout(r, 30))
    expect(shows()).toBe(1)
    w.unmount()
  })
})
