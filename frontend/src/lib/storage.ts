// Local storage that may be unreadable (disabled, sandboxed): such a key reads as absent and a
// write is dropped.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // Nothing to keep it in.
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key)
  } catch {
    // Nothing to remove it from.
  }
}

export const AUTH_TOKEN_KEY = 'nuvek_auth_token'
export const LOGIN_REMEMBER_KEY = 'nuvek_login_remember'
export const IPC_TIMING_KEY = 'nuvekIpcTiming'
export const PENDING_BUY_AMOUNT_KEY = 'simulation.pendingBuyAmount'
