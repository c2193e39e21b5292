import { describe, expect, it } from 'vitest'
import { checkLogin, checkRegister, checkReset, isValidEmail, parseRememberedLogin } from '../src/lib/auth'
import { failureMessage } from '../src/lib/errors'
import { firstQueryValue, readChartPeriod } from '../src/lib/query'

describe('e-mail rule', () => {
  it.each([
    ['a@b.c', true],
    ['first.last@mail.example.com', true],
    ['a@b', false],
    ['a@@b.c', false],
    ['a b@c.d', false],
    ['@b.c', false],
    ['a@.c', false],
    ['a@b.', false],
    ['', false],
  ])('%j valid: %s', (email, valid) => expect(isValidEmail(email)).toBe(valid))
})

const codeForm = (over: Partial<Record<'email' | 'code' | 'password' | 'confirm', string>>) => ({
  email: 'u@x.cn',
  code: '123456',
  password: '12345678',
  confirm: '12345678',
  ...over,
})

describe('form checks', () => {
  it('log-in trims what it sends and checks in order', () => {
    expect(checkLogin({ email: '  u@x.cn \t', password: ' pw ' })).toEqual({
      ok: true,
      values: { email: 'u@x.cn', password: 'pw' },
    })
    expect(checkLogin({ email: 'u@x', password: '' })).toEqual({ ok: false, message: '请输入有效邮箱地址' })
    expect(checkLogin({ email: 'u@x.cn', password: '   ' })).toEqual({ ok: false, message: '请输入密码' })
  })

  it.each([
    ['bad e-mail first', checkRegister, { email: 'nope', code: '' }, '请输入有效邮箱地址'],
    ['empty code', checkRegister, { code: '  ' }, '请输入验证码'],
    ['five characters and a blank', checkRegister, { password: '12345 ', confirm: '12345 ' }, '密码长度至少 6 位'],
    ['mismatch', checkRegister, { password: '123456', confirm: '123457' }, '两次输入的密码不一致'],
    ['reset seven characters', checkReset, { password: '1234567', confirm: '1234567' }, '密码长度至少 8 位'],
    ['reset mismatch', checkReset, { confirm: '87654321' }, '两次输入的密码不一致'],
  ])('%s', (_name, check, over, message) => {
    expect(check(codeForm(over))).toEqual({ ok: false, message })
  })

  it('registration accepts six characters and compares trimmed values', () => {
    expect(checkRegister(codeForm({ email: ' u@x.cn ', code: ' 42 ', password: '123456', confirm: ' 123456' }))).toEqual({
      ok: true,
      values: { email: 'u@x.cn', code: '42', password: '123456', confirm: '123456' },
    })
  })
})

describe('remembered log-in', () => {
  it.each([
    [null, undefined],
    ['', undefined],
    ['not json', undefined],
    ['"u@x.cn"', undefined],
    ['null', undefined],
    ['["u@x.cn"]', undefined],
    ['{}', undefined],
    ['{"email": 5}', undefined],
    ['{"email": "u@x.cn"}', 'u@x.cn'],
    ['{"email": "u@x.cn", "password": "x", "n": 1}', 'u@x.cn'],
  ])('%j reads as %j', (text, email) => expect(parseRememberedLogin(text)).toBe(email))
})

describe('query keys', () => {
  it('counts a repeated key with its first value', () => {
    expect(firstQueryValue(['sim-1', 'sim-2'])).toBe('sim-1')
    expect(firstQueryValue('sim-1')).toBe('sim-1')
    expect(firstQueryValue(null)).toBeUndefined()
    expect(firstQueryValue([null, 'sim-2'])).toBeUndefined()
    expect(firstQueryValue(undefined)).toBeUndefined()
  })

  it.each([
    ['two_years', 'two_years'],
    [['three_years', 'one_year'], 'three_years'],
    [['weekly', 'one_year'], undefined],
    ['ONE_YEAR', undefined],
    [undefined, undefined],
  ])('chartPeriod %j reads as %j', (value, period) => expect(readChartPeriod(value)).toBe(period))
})

describe('failure messages', () => {
  it('takes an error message, else the value as text', () => {
    expect(failureMessage(new Error('boom'))).toBe('boom')
    expect(failureMessage('update manifest HTTP 404 Not Found')).toBe('update manifest HTTP 404 Not Found')
    expect(failureMessage({ code: 1 })).toBe('[object Object]')
  })
})

describe('locale', () => {
  it('starts the week on Monday', async () => {
    const { default: dayjs } = await import('dayjs')
    const { uiLocale } = await import('../src/locale')
    expect(uiLocale.name).toBe('zh-cn')
    expect(dayjs('2024-06-05').startOf('week').format('YYYY-MM-DD')).toBe('2024-06-03')
  })
})
