// The log-in state of this window: the token, read once when the script loads, and the user.
import { computed, readonly, ref, watch } from 'vue'
import * as account from '../api/account'
import type { AuthResponse, UserPublic } from '../api/types'
import { AUTH_TOKEN_KEY, readStorage, removeStorage, writeStorage } from '../lib/storage'

export function createAuthSession(initialToken = readStorage(AUTH_TOKEN_KEY) ?? '') {
  const token = ref(initialToken)
  const currentUser = ref<UserPublic | null>(null)

  function setSession(answer: AuthResponse): void {
    token.value = answer.token
    writeStorage(AUTH_TOKEN_KEY, answer.token)
    currentUser.value = answer.user
  }

  async function clearSession(): Promise<void> {
    token.value = ''
    currentUser.value = null
    removeStorage(AUTH_TOKEN_KEY)
  }

  return {
    token: readonly(token),
    currentUser: readonly(currentUser),
    isAuthenticated: computed(() => token.value !== ''),
    async getToken(): Promise<string> {
      return token.value
    },
    async login(email: string, password: string): Promise<void> {
      setSession(await account.userLogin(email, password))
    },
    async register(email: string, code: string, password: string): Promise<void> {
      setSession(await account.userRegister(email, code, password))
    },
    async sendRegisterCode(email: string): Promise<void> {
      await account.userRegisterSendCode(email)
    },
    async sendPasswordResetCode(email: string): Promise<void> {
      await account.userPasswordResetSendCode(email)
    },
    async completePasswordReset(email: string, code: string, password: string): Promise<void> {
      setSession(await account.userPasswordResetComplete(email, code, password))
    },
    async loadMe(): Promise<UserPublic | null> {
      if (!token.value) {
        currentUser.value = null
        return null
      }
      const asked = token.value
      try {
        const me = await account.userMe(asked)
        if (token.value === asked) currentUser.value = me
        return me
      } catch (err) {
        // A log-in that happened meanwhile is not undone by the old token's refusal.
        if (token.value === asked) await clearSession()
        throw err
      }
    },
    clearSession,
  }
}

export type AuthSession = ReturnType<typeof createAuthSession>

let session: AuthSession | undefined

/** The one log-in state of this window. */
export function useAuthSession(): AuthSession {
  return (session ??= createAuthSession())
}

// Created with the script, so that the token is the one stored when the page loaded.
useAuthSession()

/**
 * Runs `load` each time a user logs in to this window (log-in, registration, password reset),
 * for as long as the calling component lives: what it loaded under the gate had no token.
 */
export function onLogIn(load: () => unknown): void {
  watch(useAuthSession().token, (now, before) => {
    if (now && now !== before) void load()
  })
}
