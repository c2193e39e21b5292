// The buy dialog's amount, remembered across windows in local storage.

import { PENDING_BUY_AMOUNT_KEY, readStorage, writeStorage } from './storage'

export const DEFAULT_BUY_AMOUNT = 10000

export function parseStoredBuyAmount(raw: string | null | undefined): number {
  if (raw === null || raw === undefined || raw.trim() === '') return DEFAULT_BUY_AMOUNT
  const value = Number(raw)
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_BUY_AMOUNT
}

export function readStoredBuyAmount(): number {
  return parseStoredBuyAmount(readStorage(PENDING_BUY_AMOUNT_KEY))
}

export function writeStoredBuyAmount(amount: number): void {
  writeStorage(PENDING_BUY_AMOUNT_KEY, String(amount))
}

/** The number field's value as an amount: anything that is not a number counts as 0. */
export function amountFromField(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}
