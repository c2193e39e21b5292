import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ElMessage } from 'element-plus'
import AuthGateModal from '../src/components/AuthGateModal.vue'
import { createAuthSession, useAuthSession } from '../src/composables/useAuthSession'
import { commandCalls, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell'

const user = { id: 7, email: 'u@x.cn', created_at: '2024-01-02T03:04:05Z' }
const auth = { token: 'tok-1', token_type: 'Bearer', expires_in_hours: 24, user }

async function settle() {
  for (let i = 0; i < 5; ++i) await flushPromises()
}

afterEach(() => {
  removeFakeShell()
  localStorage.clear()
  vi.useRealTimers()
})

describe('useAuthSession', () => {
  it('reads the stored token and sets the session from a log-in', async () => {
    const fake = installFakeShell({ user_login: () => auth })
    localStorage.setItem('nuvek_auth_token', 'stored')
    const session = createAuthSession()
    expect(await session.getToken()).toBe('stored')
    expect(session.isAuthenticated.value).toBe(true)
    await session.login('u@x.cn', 'pw')
    expect(commandCalls(fake, 'user_login')).toEqual([{ email: 'u@x.cn', password: 'pw' }])
    expect(session.token.value).toBe('tok-1')
    expect(session.currentUser.value).toEqual(user)
    expect(localStorage.getItem('nuvek_auth_token')).toBe('tok-1')
  })

  it('loadMe without a token sends nothing', async () => {
    const fake = installFakeShell({ user_me: () => user })
    const session = createAuthSession('')
    await expect(session.loadMe()).resolves.toBeNull()
    expect(fake.calls).toEqual([])
  })

  it('loadMe sets the user, and clears the session when the service refuses the token', async () => {
    const fake = installFakeShell({ user_me: () => user })
    localStorage.setItem('nuvek_auth_token', 'tok-1')
    const session = createAuthSession()
    await expect(session.loadMe()).resolves.toEqual(user)
    expect(commandCalls(fake, 'user_me')).toEqual([{ token: 'tok-1' }])

    fake.handlers.user_me = () => Promise.reject('me HTTP 401 Unauthorized')
    await expect(session.loadMe()).rejects.toBe('me HTTP 401 Unauthorized')
    expect(session.isAuthenticated.value).toBe(false)
    expect(session.currentUser.value).toBeNull()
    expect(localStorage.getItem('nuvek_auth_token')).toBeNull()
  })

  it('a refusal of an old token does not undo a log-in that happened meanwhile', async () => {
    let refuse: (reason: string) => void = () => {}
    installFakeShell({ user_me: () => new Promise((_, reject) => (refuse = reject)), user_login: () => auth })
    const session = createAuthSession('old')
    const me = session.loadMe()
    await session.login('u@x.cn', 'pw')
    refuse('me HTTP 401 Unauthorized')
    await expect(me).rejects.toBe('me HTTP 401 Unauthorized')
    expect(session.token.value).toBe('tok-1')
    expect(session.currentUser.value).toEqual(user)
  })

  it('sends each account command its own arguments', async () => {
    const fake = installFakeShell({
      user_register: () => auth,
      user_register_send_code: () => ({ ok: true }),
      user_password_reset_send_code: () => ({ ok: true }),
      user_password_reset_complete: () => ({ ...auth, token: 'tok-2' }),
    })
    const session = createAuthSession('')
    await session.sendRegisterCode('a@b.cn')
    await session.register('a@b.cn', '1234', 'secret1')
    await session.sendPasswordResetCode('a@b.cn')
    await session.completePasswordReset('a@b.cn', '5678', 'secret12')
    expect(fake.calls).toEqual([
      { op: 'user_register_send_code', args: { email: 'a@b.cn' } },
      { op: 'user_register', args: { email: 'a@b.cn', code: '1234', password: 'secret1' } },
      { op: 'user_password_reset_send_code', args: { email: 'a@b.cn' } },
      { op: 'user_password_reset_complete', args: { email: 'a@b.cn', code: '5678', password: 'secret12' } },
    ])
    expect(session.token.value).toBe('tok-2')
    await session.clearSession()
    expect(session.token.value).toBe('')
    expect(localStorage.getItem('nuvek_auth_token')).toBeNull()
  })
})

describe('AuthGateModal', () => {
  let fake: FakeShell
  let errors: ReturnType<typeof vi.spyOn>
  let successes: ReturnType<typeof vi.spyOn>

  beforeEach(async () => {
    fake = installFakeShell({
      user_login: () => auth,
      user_register: () => auth,
      user_register_send_code: () => null,
      user_password_reset_send_code: () => null,
      user_password_reset_complete: () => auth,
    })
    errors = vi.spyOn(ElMessage, 'error').mockImplementation(() => ({ close() {} }) as never)
    successes = vi.spyOn(ElMessage, 'success').mockImplementation(() => ({ close() {} }) as never)
    await useAuthSession().clearSession()
  })

  const mountGate = () => mount(AuthGateModal, { attachTo: document.body })
  const field = (w: ReturnType<typeof mountGate>, id: string) => w.get(`[data-testid="${id}"]`)
  async function fill(w: ReturnType<typeof mountGate>, values: Record<string, string>) {
    for (const [id, value] of Object.entries(values)) await field(w, id).setValue(value)
  }
  const lastError = () => errors.mock.calls.at(-1)?.[0]

  it('starts in log-in mode with the remembered e-mail and an empty password', async () => {
    localStorage.setItem('nuvek_login_remember', JSON.stringify({ email: 'r@x.cn', extra: 1 }))
    const w = mountGate()
    await settle()
    expect(field(w, 'auth-heading').text()).toBe('用户登录')
    expect(field(w, 'auth-description').text()).toBe('登录后继续使用基金排行、模拟投资与配置同步能力。')
    expect((field(w, 'auth-login-email').element as HTMLInputElement).value).toBe('r@x.cn')
    expect((field(w, 'auth-login-password').element as HTMLInputElement).value).toBe('')
    expect(field(w, 'auth-login-password').attributes('placeholder')).toBe('请输入密码')
    w.unmount()
  })

  it('checks the log-in form in order and sends trimmed values', async () => {
    const w = mountGate()
    await fill(w, { 'auth-login-email': 'u@x', 'auth-login-password': 'pw' })
    await field(w, 'auth-login-submit').trigger('click')
    await settle()
    expect(lastError()).toBe('请输入有效邮箱地址')
    await fill(w, { 'auth-login-email': '  u@x.cn  ', 'auth-login-password': '   ' })
    await field(w, 'auth-login-submit').trigger('click')
    await settle()
    expect(lastError()).toBe('请输入密码')
    expect(commandCalls(fake, 'user_login')).toEqual([])

    await fill(w, { 'auth-login-password': ' pw ' })
    await field(w, 'auth-login-password').trigger('keyup', { key: 'Enter' })
    await settle()
    expect(commandCalls(fake, 'user_login')).toEqual([{ email: 'u@x.cn', password: 'pw' }])
    expect(successes).toHaveBeenLastCalledWith('登录成功')
    expect(useAuthSession().token.value).toBe('tok-1')
    w.unmount()
  })

  it('remembers the e-mail of a failed log-in and shows the back end text', async () => {
    fake.handlers.user_login = () => Promise.reject('login HTTP 401 Unauthorized')
    const w = mountGate()
    await fill(w, { 'auth-login-email': ' typed@x.cn', 'auth-login-password': 'wrong' })
    await field(w, 'auth-login-submit').trigger('click')
    await settle()
    expect(lastError()).toBe('login HTTP 401 Unauthorized')
    expect(JSON.parse(localStorage.getItem('nuvek_login_remember')!)).toEqual({ email: 'typed@x.cn' })
    expect((field(w, 'auth-login-password').element as HTMLInputElement).value).toBe('wrong')
    expect(useAuthSession().isAuthenticated.value).toBe(false)
    w.unmount()
  })

  it.each([
    [{ 'auth-register-email': 'u@x.cn', 'auth-register-code': ' ', 'auth-register-password': '123456', 'auth-register-confirm': '123456' }, '请输入验证码'],
    [{ 'auth-register-email': 'u@x.cn', 'auth-register-code': '1', 'auth-register-password': '12345 ', 'auth-register-confirm': '12345 ' }, '密码长度至少 6 位'],
    [{ 'auth-register-email': 'u@x.cn', 'auth-register-code': '1', 'auth-register-password': '123456', 'auth-register-confirm': '1234567' }, '两次输入的密码不一致'],
    [{ 'auth-register-email': 'u@xcn', 'auth-register-code': '', 'auth-register-password': '', 'auth-register-confirm': '' }, '请输入有效邮箱地址'],
  ])('register refuses %j with %s', async (values, message) => {
    const w = mountGate()
    await field(w, 'auth-link-register').trigger('click')
    expect(field(w, 'auth-heading').text()).toBe('用户注册')
    await fill(w, values)
    await field(w, 'auth-register-submit').trigger('click')
    await settle()
    expect(lastError()).toBe(message)
    expect(commandCalls(fake, 'user_register')).toEqual([])
    w.unmount()
  })

  it('registers with trimmed values and logs in', async () => {
    const w = mountGate()
    await field(w, 'auth-link-register').trigger('click')
    await fill(w, { 'auth-register-email': ' n@x.cn ', 'auth-register-code': ' 9876 ', 'auth-register-password': 'abcdef ', 'auth-register-confirm': 'abcdef' })
    await field(w, 'auth-register-confirm').trigger('keyup', { key: 'Enter' })
    await settle()
    expect(commandCalls(fake, 'user_register')).toEqual([{ email: 'n@x.cn', code: '9876', password: 'abcdef' }])
    expect(successes).toHaveBeenLastCalledWith('注册成功，已自动登录')
    w.unmount()
  })

  it('"忘记密码" carries the trimmed e-mail into reset and empties the rest', async () => {
    const w = mountGate()
    await field(w, 'auth-link-forgot').trigger('click')
    await fill(w, { 'auth-reset-code': '1', 'auth-reset-password': 'x', 'auth-reset-confirm': 'x' })
    await field(w, 'auth-link-back').trigger('click')
    await fill(w, { 'auth-login-email': '  me@x.cn ' })
    await field(w, 'auth-link-forgot').trigger('click')
    expect(field(w, 'auth-heading').text()).toBe('重置密码')
    expect(field(w, 'auth-description').text()).toBe('向注册邮箱收取验证码，设置新密码后将自动登录。')
    const value = (id: string) => (field(w, id).element as HTMLInputElement).value
    expect([value('auth-reset-email'), value('auth-reset-code'), value('auth-reset-password'), value('auth-reset-confirm')]).toEqual(['me@x.cn', '', '', ''])

    await fill(w, { 'auth-reset-code': '55', 'auth-reset-password': '1234567', 'auth-reset-confirm': '1234567' })
    await field(w, 'auth-reset-submit').trigger('click')
    await settle()
    expect(lastError()).toBe('密码长度至少 8 位')
    await fill(w, { 'auth-reset-password': '12345678', 'auth-reset-confirm': '12345678' })
    await field(w, 'auth-reset-submit').trigger('click')
    await settle()
    expect(commandCalls(fake, 'user_password_reset_complete')).toEqual([{ email: 'me@x.cn', code: '55', password: '12345678' }])
    expect(successes).toHaveBeenLastCalledWith('密码已重置，已自动登录')
    w.unmount()
  })

  it('keeps each form busy on its own while a request runs', async () => {
    let answerLogin!: (a: typeof auth) => void
    fake.handlers.user_login = () => new Promise((r) => (answerLogin = r))
    const w = mountGate()
    const busy = (id: string) => field(w, id).classes().includes('is-loading')
    await fill(w, { 'auth-login-email': 'u@x.cn', 'auth-login-password': 'pw' })
    await field(w, 'auth-login-submit').trigger('click')
    await settle()
    expect(busy('auth-login-submit')).toBe(true)

    await field(w, 'auth-link-register').trigger('click')
    expect(busy('auth-register-submit')).toBe(false)
    await fill(w, { 'auth-register-email': 'n@x.cn', 'auth-register-code': '1', 'auth-register-password': 'abcdef', 'auth-register-confirm': 'abcdef' })
    await field(w, 'auth-register-submit').trigger('click')
    await settle()
    expect(commandCalls(fake, 'user_register')).toHaveLength(1)

    await field(w, 'auth-link-login').trigger('click')
    expect(busy('auth-login-submit')).toBe(true)
    await field(w, 'auth-login-password').trigger('keyup', { key: 'Enter' })
    await settle()
    expect(commandCalls(fake, 'user_login')).toHaveLength(1)
    answerLogin(auth)
    await settle()
    expect(busy('auth-login-submit')).toBe(false)
    w.unmount()
  })

  describe('code countdown', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    })

    const sendButton = (w: ReturnType<typeof mountGate>) => field(w, 'auth-register-send-code')
    const disabled = (w: ReturnType<typeof mountGate>) => sendButton(w).attributes('disabled') !== undefined

    it('counts down from 60s, survives a mode switch and reads "发送验证码" again', async () => {
      const w = mountGate()
      await field(w, 'auth-link-register').trigger('click')
      expect(sendButton(w).text()).toBe('发送验证码')
      expect(disabled(w)).toBe(true)
      await fill(w, { 'auth-register-email': ' n@x.cn ' })
      expect(disabled(w)).toBe(false)
      await sendButton(w).trigger('click')
      await settle()
      expect(commandCalls(fake, 'user_register_send_code')).toEqual([{ email: 'n@x.cn' }])
      expect(successes).toHaveBeenLastCalledWith('验证码已发送，请查收邮箱')
      expect(sendButton(w).text()).toBe('60s 后重试')
      expect(disabled(w)).toBe(true)

      await vi.advanceTimersByTimeAsync(1000)
      expect(sendButton(w).text()).toBe('59s 后重试')
      await field(w, 'auth-link-login').trigger('click')
      await vi.advanceTimersByTimeAsync(10_000)
      await field(w, 'auth-link-register').trigger('click')
      expect(sendButton(w).text()).toBe('49s 后重试')
      // The reset form has a countdown of its own.
      await field(w, 'auth-link-login').trigger('click')
      await field(w, 'auth-link-forgot').trigger('click')
      expect(field(w, 'auth-reset-send-code').text()).toBe('发送验证码')
      await field(w, 'auth-link-back').trigger('click')
      await field(w, 'auth-link-register').trigger('click')

      await vi.advanceTimersByTimeAsync(48_000)
      expect(sendButton(w).text()).toBe('1s 后重试')
      expect(disabled(w)).toBe(true)
      await vi.advanceTimersByTimeAsync(1000)
      expect(sendButton(w).text()).toBe('发送验证码')
      expect(disabled(w)).toBe(false)
      expect(vi.getTimerCount()).toBe(0)
      w.unmount()
    })

    it('a failed send leaves the button enabled, a bad e-mail sends nothing', async () => {
      fake.handlers.user_password_reset_send_code = () => Promise.reject('password reset send code HTTP 429 Too Many Requests')
      const w = mountGate()
      await field(w, 'auth-link-forgot').trigger('click')
      await fill(w, { 'auth-reset-email': 'bad' })
      await field(w, 'auth-reset-send-code').trigger('click')
      await settle()
      expect(lastError()).toBe('请输入有效邮箱地址')
      expect(commandCalls(fake, 'user_password_reset_send_code')).toEqual([])

      await fill(w, { 'auth-reset-email': 'u@x.cn' })
      await field(w, 'auth-reset-send-code').trigger('click')
      await settle()
      expect(lastError()).toBe('password reset send code HTTP 429 Too Many Requests')
      expect(field(w, 'auth-reset-send-code').text()).toBe('发送验证码')
      expect(field(w, 'auth-reset-send-code').attributes('disabled')).toBeUndefined()
      expect(vi.getTimerCount()).toBe(0)
      w.unmount()
    })

    it('stops the timers when the gate unmounts', async () => {
      const w = mountGate()
      await field(w, 'auth-link-register').trigger('click')
      await fill(w, { 'auth-register-email': 'n@x.cn' })
      await sendButton(w).trigger('click')
      await settle()
      expect(vi.getTimerCount()).toBe(1)
      w.unmount()
      expect(vi.getTimerCount()).toBe(0)
    })
  })
})
