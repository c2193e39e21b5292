// The buy dialog's amount, remembered across windows in local storage.

export const PENDING_BUY_AMOUNT_KEY = 'simulation.pendingBuyAmount'
export const DEFAULT_BUY_AMOUNT = 10000

export function parseStoredBuyAmount(raw: string | null | undefined): number {
  if (raw === null || raw === undefined || raw.trim() === '') return DEFAULT_BUY_AMOUNT
  const value = Number(raw)
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_BUY_AMOUNT
}

export function readStoredBuyAmount(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): number {
  try {
    return parseStoredBuyAmount(storage?.getItem(PENDING_BUY_AMOUNT_KEY))
  } catch {
    return DEFAULT_BUY_AMOUNT
  }
}

export function writeStoredBuyAmount(
  amount: number,
  storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage,
): void {
  try {
    storage?.setItem(PENDING_BUY_AMOUNT_KEY, String(amount))
  } catch {
    // A full or blocked storage only loses the remembered amount.
  }
}

/** The number field's value as an amount: anything that is not a number counts as 0. */
export function amountFromField(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}
