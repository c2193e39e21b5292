// The log-in gate's checks and the remembered log-in, free of any component.

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export function isValidEmail(email: string): boolean {
  return EMAIL.test(email)
}

/** The remembered log-in holds only the e-mail; anything else stored there counts as absent. */
export function parseRememberedLogin(text: string | null): string | undefined {
  if (text === null) return undefined
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return undefined
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined
  const email = (value as { email?: unknown }).email
  return typeof email === 'string' ? email : undefined
}

export function rememberedLoginText(email: string): string {
  return JSON.stringify({ email })
}

export type Checked<T> = { ok: true; values: T } | { ok: false; message: string }

export interface LoginValues {
  email: string
  password: string
}

export interface CodeFormValues {
  email: string
  code: string
  password: string
  confirm: string
}

const INVALID_EMAIL = '请输入有效邮箱地址'

export function checkEmail(email: string): Checked<string> {
  const trimmed = email.trim()
  return isValidEmail(trimmed) ? { ok: true, values: trimmed } : { ok: false, message: INVALID_EMAIL }
}

export function checkLogin(form: LoginValues): Checked<LoginValues> {
  const email = checkEmail(form.email)
  if (!email.ok) return email
  const password = form.password.trim()
  if (!password) return { ok: false, message: '请输入密码' }
  return { ok: true, values: { email: email.values, password } }
}

function checkCodeForm(form: CodeFormValues, minLength: number): Checked<CodeFormValues> {
  const email = checkEmail(form.email)
  if (!email.ok) return email
  const code = form.code.trim()
  const password = form.password.trim()
  const confirm = form.confirm.trim()
  if (!code) return { ok: false, message: '请输入验证码' }
  if ([...password].length < minLength) return { ok: false, message: `密码长度至少 ${minLength} 位` }
  if (password !== confirm) return { ok: false, message: '两次输入的密码不一致' }
  return { ok: true, values: { email: email.values, code, password, confirm } }
}

export const checkRegister = (form: CodeFormValues) => checkCodeForm(form, 6)
export const checkReset = (form: CodeFormValues) => checkCodeForm(form, 8)
