// The shared formats for simulation values, which the back end may send as null (not finite) or
// as negative zero (an empty sum): both read as 0 rather than "-0.00".

import { formatMoney, formatPercent, formatScorePercent } from './format'

const plain = (value: number | null | undefined) => (typeof value === 'number' && Number.isFinite(value) ? value + 0 : 0)

export const money = (value: number | null | undefined) => formatMoney(plain(value))
export const percent = (value: number | null | undefined) => formatPercent(plain(value))
export const scorePercent = (value: number | null | undefined) => formatScorePercent(plain(value))
