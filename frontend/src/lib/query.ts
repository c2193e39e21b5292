// Reading the query keys of the sub-window routes.

export type RankingPeriod = 'one_year' | 'two_years' | 'three_years'

export const RANKING_PERIODS: readonly RankingPeriod[] = ['one_year', 'two_years', 'three_years']

type QueryValue = string | null | ReadonlyArray<string | null> | undefined

/** A key given twice counts with its first value; a key without a value counts as absent. */
export function firstQueryValue(value: QueryValue): string | undefined {
  const first = Array.isArray(value) ? value[0] : value
  return typeof first === 'string' ? first : undefined
}

/** `chartPeriod`: one of the three periods, anything else counts as absent. */
export function readChartPeriod(value: QueryValue): RankingPeriod | undefined {
  const first = firstQueryValue(value)
  return RANKING_PERIODS.find((period) => period === first)
}
