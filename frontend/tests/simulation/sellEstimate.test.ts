import { describe, expect, it } from 'vitest'
import { effectiveSellShares, estimateSell, reconcileSellFields } from '../../src/lib/sellEstimate'

const lot = { id: 'lot-1', shares: 1000, principal: 1100, current_nav: 1.2, sell_fee_rate: 0.005 }

describe('effectiveSellShares', () => {
  it.each([
    ['empty field sells the whole lot', null, 1000],
    ['undefined field sells the whole lot', undefined, 1000],
    ['part of the lot', 250.5, 250.5],
    ['above the lot is capped at the lot', 1500, 1000],
    ['zero', 0, 0],
    ['negative', -3, 0],
    ['NaN', Number.NaN, 0],
    ['infinite', Number.POSITIVE_INFINITY, 0],
  ])('%s', (_name, field, expected) => {
    expect(effectiveSellShares(field, 1000)).toBe(expected)
  })

  it.each([
    ['the two-decimal reading of the whole lot', 8333.33, 8333.333333],
    ['a hundredth less is a part', 8333.32, 8333.32],
  ])('%s', (_name, field, expected) => {
    expect(effectiveSellShares(field, 8333.333333)).toBe(expected)
  })
})

describe('estimateSell', () => {
  it('estimates fee, profit and rate for the whole lot', () => {
    const e = estimateSell(lot, null)
    expect(e.shares).toBe(1000)
    expect(e.fee).toBeCloseTo(6, 10)
    expect(e.net).toBeCloseTo(1194, 10)
    expect(e.cost).toBe(1100)
    expect(e.profit).toBeCloseTo(94, 10)
    expect((e.rate * 100).toFixed(2)).toBe('8.55')
  })

  it('takes the cost in proportion to the shares sold', () => {
    const e = estimateSell(lot, 500)
    expect(e.cost).toBe(550)
    expect(e.fee).toBeCloseTo(3, 10)
    expect(e.profit).toBeCloseTo(47, 10)
  })

  it.each([
    ['a cost below 2^-52', { ...lot, principal: 2 ** -60 }],
    ['a lot without shares', { ...lot, shares: 0 }],
  ])('answers rate 0 for %s', (_name, l) => {
    expect(estimateSell(l, null).rate).toBe(0)
  })

  it('estimates nothing for a field that is not finite', () => {
    const e = estimateSell(lot, Number.NaN)
    expect(e).toEqual({ shares: 0, fee: 0, net: 0, cost: 0, profit: 0, rate: 0 })
  })
})

describe('reconcileSellFields', () => {
  it('keeps fields of lots that stay, starts new lots at their shares and forgets gone ones', () => {
    const next = reconcileSellFields({ a: 3, b: null, gone: 7 }, [
      { id: 'a', shares: 10 },
      { id: 'b', shares: 20 },
      { id: 'c', shares: 30 },
    ])
    expect(next).toEqual({ a: 3, b: null, c: 30 })
  })
})
