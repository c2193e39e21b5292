// Number formats shared by the views.

const moneyFormat = new Intl.NumberFormat('zh-CN', {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
})

/** "¥1,234,567.50" */
export function formatMoney(value: number): string {
  return `¥${moneyFormat.format(value)}`
}

/** A fraction as percent: 0.12345 → "12.35%". */
export function formatPercent(fraction: number): string {
  return `${(fraction * 100).toFixed(2)}%`
}

/** A score (a fraction from 0 to 1) × 100 with two decimals and no percent sign. */
export function formatScorePercent(score: number): string {
  return (score * 100).toFixed(2)
}

export function formatAthScore(value: number | null | undefined): string {
  return typeof value === 'number' && !Number.isNaN(value) ? value.toFixed(2) : '—'
}

export type ScoreGrade = 'A' | 'B' | 'C' | 'D'

export function scoreGrade(score: number): ScoreGrade {
  if (score >= 0.75) return 'A'
  if (score >= 0.6) return 'B'
  if (score >= 0.45) return 'C'
  return 'D'
}

export const GRADE_COLORS: Readonly<Record<ScoreGrade, string>> = {
  A: '#7ee8c0',
  B: '#8ecae6',
  C: '#f0c14d',
  D: '#ff9aa2',
}
