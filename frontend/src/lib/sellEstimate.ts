// Sale estimates of the sell dialog, per holding lot.

export interface SellLot {
  id: string
  shares: number
  principal: number
  current_nav: number
  sell_fee_rate: number
}

export interface SellEstimate {
  shares: number
  fee: number
  net: number
  cost: number
  profit: number
  rate: number
}

const EPSILON = 2 ** -52

// The share field shows two decimals, so the whole of a lot such as 8333.333333 shares reads
// 8333.33; selling that would leave a remainder the user never asked to keep.
const FIELD_HALF_STEP = 0.005

/** The shares a sale would take: the field's value, or the whole lot when the field is empty. */
export function effectiveSellShares(field: number | null | undefined, lotShares: number): number {
  const wanted = field === null || field === undefined ? lotShares : field
  if (!Number.isFinite(wanted) || wanted <= 0) return 0
  if (!Number.isFinite(lotShares)) return wanted
  return wanted >= lotShares - FIELD_HALF_STEP ? lotShares : wanted
}

export function estimateSell(lot: SellLot, field: number | null | undefined): SellEstimate {
  const shares = effectiveSellShares(field, lot.shares)
  const gross = shares * lot.current_nav
  const fee = gross * lot.sell_fee_rate
  const net = gross - fee
  const cost = lot.shares > 0 ? (lot.principal * shares) / lot.shares : 0
  const profit = net - cost
  const rate = Math.abs(cost) < EPSILON ? 0 : profit / cost
  return { shares, fee, net, cost, profit, rate }
}

/**
 * The share fields of the dialog, kept per lot id across dashboard changes: a new lot starts at
 * its whole share count, a lot that is gone is forgotten.
 */
export function reconcileSellFields(
  fields: Readonly<Record<string, number | null>>,
  lots: readonly Pick<SellLot, 'id' | 'shares'>[],
): Record<string, number | null> {
  const next: Record<string, number | null> = {}
  for (const lot of lots) next[lot.id] = lot.id in fields ? fields[lot.id] : lot.shares
  return next
}
