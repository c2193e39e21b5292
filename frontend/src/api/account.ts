import { invoke } from '../shell'
import type { AuthResponse, PasswordResetCompleteResponse, UserMe } from './types'

export const userLogin = (email: string, password: string) =>
  invoke<AuthResponse>('user_login', { email, password })

export const userRegister = (email: string, code: string, password: string) =>
  invoke<AuthResponse>('user_register', { email, code, password })

export const userRegisterSendCode = (email: string) =>
  invoke<unknown>('user_register_send_code', { email })

export const userPasswordResetSendCode = (email: string) =>
  invoke<unknown>('user_password_reset_send_code', { email })

export const userPasswordResetComplete = (email: string, code: string, password: string) =>
  invoke<PasswordResetCompleteResponse>('user_password_reset_complete', { email, code, password })

export const userMe = (token: string) => invoke<UserMe>('user_me', { token })
