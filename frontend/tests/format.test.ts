import { describe, expect, it } from 'vitest'
import { formatAthScore, formatMoney, formatPercent, formatScorePercent, scoreGrade } from '../src/lib/format'

describe('formatting', () => {
  it.each([
    [1234567.5, '¥1,234,567.50'],
    [0, '¥0.00'],
    [0.005, '¥0.01'],
    [999.999, '¥1,000.00'],
    [-1234.5, '¥-1,234.50'],
  ])('money %s → %s', (value, text) => expect(formatMoney(value)).toBe(text))

  it.each([
    [0.12345, '12.35%'],
    [0, '0.00%'],
    [-0.0312, '-3.12%'],
    [1, '100.00%'],
  ])('percent %s → %s', (value, text) => expect(formatPercent(value)).toBe(text))

  it('score percent has no percent sign', () => {
    expect(formatScorePercent(0.8123)).toBe('81.23')
  })

  it.each([
    [1.234, '1.23'],
    [0, '0.00'],
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
  ])('ATH score %s → %s', (value, text) => expect(formatAthScore(value)).toBe(text))

  it.each([
    [1, 'A'],
    [0.75, 'A'],
    [0.7499, 'B'],
    [0.6, 'B'],
    [0.5999, 'C'],
    [0.45, 'C'],
    [0.4499, 'D'],
    [0, 'D'],
    [Number.NaN, 'D'],
  ])('grade of %s is %s', (score, grade) => expect(scoreGrade(score)).toBe(grade))
})
