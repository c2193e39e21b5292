// The fund list of the ranking tab: its orders, search, banner and competition ranks.
import type { FundRankingRow } from '../api/funds'
import { formatAthScore, formatScorePercent } from './format'

export type FundListSort = 'total' | 'catch_up' | 'drawdown' | 'ath'

type ScoreKey = 'score' | 'catch_up_score' | 'drawdown_score' | 'ath_score'

export interface FundListSortOption {
  value: FundListSort
  label: string
  /** The `sortBy` sent to the back end. */
  sortBy: string
  key: ScoreKey
  bannerTitle: string
  /** The tag beside the score in a list row; the total score shows its grade instead. */
  tag: string
}

export const FUND_LIST_SORTS: readonly FundListSortOption[] = [
  { value: 'total', label: '稳定分', sortBy: 'total_score', key: 'score', bannerTitle: '榜首稳定分', tag: '' },
  {
    value: 'catch_up',
    label: '补涨分',
    sortBy: 'catch_up_score',
    key: 'catch_up_score',
    bannerTitle: '榜首补涨分',
    tag: '补涨',
  },
  {
    value: 'drawdown',
    label: '回撤分',
    sortBy: 'drawdown_score',
    key: 'drawdown_score',
    bannerTitle: '榜首回撤分',
    tag: '回撤',
  },
  { value: 'ath', label: 'ATH 分', sortBy: 'ath_score', key: 'ath_score', bannerTitle: '榜首 ATH 分', tag: 'ATH' },
]

export function sortOption(sort: FundListSort): FundListSortOption {
  return FUND_LIST_SORTS.find((o) => o.value === sort) ?? FUND_LIST_SORTS[0]
}

export const PERIOD_OPTIONS = [
  { value: 'one_year', label: '近一年' },
  { value: 'two_years', label: '近两年' },
  { value: 'three_years', label: '近三年' },
] as const

function finite(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

// Scores arrive as null when the back end had a non-finite value; such rows sort after every
// row with a number, which is where the back end's own order puts them.
function descending(a: number | null | undefined, b: number | null | undefined): number {
  const fa = finite(a)
  const fb = finite(b)
  if (fa && fb) return b - a
  return fa === fb ? 0 : fa ? -1 : 1
}

/** The rows in the order of `sort`, highest first; equal keys keep their order. */
export function sortFunds(rows: readonly FundRankingRow[], sort: FundListSort): FundRankingRow[] {
  const key = sortOption(sort).key
  return [...rows].sort((a, b) => descending(a[key], b[key]))
}

/** Rows whose code or name contains the trimmed text, letter case ignored. */
export function filterFunds<T extends { code: string; name: string }>(rows: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase()
  if (!needle) return [...rows]
  return rows.filter((r) => r.code.toLowerCase().includes(needle) || r.name.toLowerCase().includes(needle))
}

/**
 * Code → competition rank by `key`, highest first: a fund whose key equals the previous fund's
 * shares its number (1, 1, 3, …).
 */
export function competitionRanks(rows: readonly FundRankingRow[], key: ScoreKey): Map<string, number> {
  const ordered = [...rows].sort((a, b) => descending(a[key], b[key]))
  const ranks = new Map<string, number>()
  let rank = 0
  ordered.forEach((row, i) => {
    if (i === 0 || row[key] !== ordered[i - 1][key]) rank = i + 1
    if (!ranks.has(row.code)) ranks.set(row.code, rank)
  })
  return ranks
}

export function fundListCountLabel(count: number): string {
  return `${count} 只`
}

/** The score a row shows for `sort`: the score percent, or the ATH score. */
export function scoreText(row: FundRankingRow, sort: FundListSort): string {
  if (sort === 'ath') return formatAthScore(row.ath_score)
  const value = row[sortOption(sort).key]
  return finite(value) ? formatScorePercent(value) : '—'
}

export interface LeaderboardBanner {
  title: string
  detail: string
}

/** The banner over the chart: the top row of the filtered list under the current sort. */
export function leaderboardBanner(rows: readonly FundRankingRow[], sort: FundListSort): LeaderboardBanner {
  const title = sortOption(sort).bannerTitle
  const top = rows[0]
  if (!top) return { title, detail: '—' }
  const text = scoreText(top, sort)
  return { title, detail: text === '—' ? '—' : `${text} 分` }
}

/** The right panel's heading and sub-line. */
export function historyHeading(
  historyName: string | undefined,
  rowName: string | undefined,
  selectedCode: string,
): string {
  return historyName?.trim() || rowName?.trim() || selectedCode || '未选择基金'
}

export function historySubline(historyCode: string | undefined, selectedCode: string): string {
  return historyCode?.trim() || selectedCode || '-'
}
