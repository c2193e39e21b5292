import { describe, expect, it } from 'vitest'
import { amountFromField, parseStoredBuyAmount, readStoredBuyAmount, writeStoredBuyAmount } from './buyAmount'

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
    const store = new Map<string, string>()
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) }
    writeStoredBuyAmount(30000, storage)
    expect(store.get('simulation.pendingBuyAmount')).toBe('30000')
    expect(readStoredBuyAmount(storage)).toBe(30000)
  })

  it('reads the default when the storage throws', () => {
    const storage = { getItem: () => { throw new Error('blocked') } }
    expect(readStoredBuyAmount(storage)).toBe(10000)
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
