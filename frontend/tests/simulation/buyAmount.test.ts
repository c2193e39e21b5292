import { describe, expect, it } from 'vitest'
import { amountFromField, parseStoredBuyAmount, readStoredBuyAmount, writeStoredBuyAmount } from '../../src/lib/buyAmount'

describe('stored buy amount', () => {
  it.each([
    ['missing', null, 10000],
    ['empty', '', 10000],
    ['not a number', 'abc', 10000],
    ['negative', '-5000', 10000],
    ['zero', '0', 10000],
    ['infinite', 'Infinity', 10000],
    ['30000', '30000', 30000],
    ['a decimal', '12345.5', 12345.5],
  ])('%s', (_name, raw, expected) => {
    expect(parseStoredBuyAmount(raw)).toBe(expected)
  })

  it('writes the amount back as text and reads it again', () => {
    writeStoredBuyAmount(30000)
    expect(localStorage.getItem('simulation.pendingBuyAmount')).toBe('30000')
    expect(readStoredBuyAmount()).toBe(30000)
    localStorage.setItem('simulation.pendingBuyAmount', '-1')
    expect(readStoredBuyAmount()).toBe(10000)
    localStorage.removeItem('simulation.pendingBuyAmount')
    expect(readStoredBuyAmount()).toBe(10000)
  })

  it.each([
    [null, 0],
    [undefined, 0],
    [Number.NaN, 0],
    ['5000', 0],
    [5000, 5000],
  ])('field value %s gives amount %s', (value, expected) => {
    expect(amountFromField(value)).toBe(expected)
  })
})
