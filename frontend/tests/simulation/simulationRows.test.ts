import { describe, expect, it } from 'vitest'
import { buildHoldingCards, buildTradeRows, fundTitle, progressPercent, sortRowsByScore } from '../../src/lib/simulationRows'
import { money, percent } from '../../src/lib/simulationFormat'
import { holdingLot, rankingRow, trade } from './fixtures'

describe('sortRowsByScore', () => {
  it('orders by the key, highest first, keeping equal and missing scores in order', () => {
    const rows = [
      rankingRow('a', 0.5, 0.1),
      rankingRow('b', 0.9, 0.1),
      { ...rankingRow('c', 0.5), score: null },
      rankingRow('d', 0.5, 0.7),
      { ...rankingRow('e', 0.5), score: Number.NaN },
    ]
    expect(sortRowsByScore(rows, 'score').map((r) => r.code)).toEqual(['b', 'a', 'd', 'c', 'e'])
    expect(sortRowsByScore(rows, 'catch_up_score').map((r) => r.code)).toEqual(['d', 'c', 'e', 'a', 'b'])
  })
})

describe('fundTitle', () => {
  it.each([
    ['名字', '000001', '名字 (000001)'],
    ['', '000001', '000001 (000001)'],
    ['名字', '', ''],
  ])('%s / %s', (name, code, expected) => {
    expect(fundTitle(name, code)).toBe(expected)
  })
})

describe('buildHoldingCards', () => {
  const rankings = [
    rankingRow('B', 0.9, 0.2, 0.5),
    rankingRow('A', 0.8, 0.9, 0.1),
    rankingRow('C', 0.7, 0.5, 0.9),
  ]

  it('makes one card per fund in the order of each fund first lot', () => {
    const cards = buildHoldingCards(
      [holdingLot('1', 'A', '2024-02-01'), holdingLot('2', 'B', '2024-01-01'), holdingLot('3', 'A', '2024-01-15')],
      rankings,
    )
    expect(cards.map((c) => [c.code, c.lots.map((l) => l.id)])).toEqual([
      ['A', ['1', '3']],
      ['B', ['2']],
    ])
  })

  it('names a card after the lot bought first', () => {
    const cards = buildHoldingCards(
      [
        holdingLot('1', 'A', '2024-02-01', { fund_name: '新名字' }),
        holdingLot('2', 'A', '2024-01-15', { fund_name: '旧名字' }),
        holdingLot('3', 'A', '2024-01-15', { fund_name: '同日后买' }),
      ],
      rankings,
    )
    expect(cards[0].name).toBe('旧名字')
  })

  it.each([
    ['no lot may be sold', [false, false], false],
    ['one lot may be sold', [false, true], true],
  ])('is sellable when %s', (_name, flags, sellable) => {
    const lots = flags.map((can_sell, i) => holdingLot(String(i), 'A', '2024-01-01', { can_sell }))
    expect(buildHoldingCards(lots, rankings)[0].sellable).toBe(sellable)
  })

  it('ranks the fund by each score among the rankings', () => {
    const [card] = buildHoldingCards([holdingLot('1', 'A', '2024-01-01')], rankings)
    expect(card.ranks).toEqual({
      score: { rank: 2, value: 0.8 },
      drawdown: { rank: 3, value: 0.1 },
      catchUp: { rank: 1, value: 0.9 },
    })
  })

  it('has no ranks for a fund that left the rankings', () => {
    expect(buildHoldingCards([holdingLot('1', 'Z', '2024-01-01')], rankings)[0].ranks).toBeNull()
  })
})

describe('buildTradeRows', () => {
  it('labels trades, looks up the buy date of a sale and marks lost buys', () => {
    const rows = buildTradeRows([
      trade('t3', 'sell', 'lot-1', '2024-01-09'),
      trade('t4', 'sell', 'lot-gone', '2024-01-08', { fund_name: '' }),
      trade('t2', 'buy', 'lot-2', '2024-01-05', { fund_name: '' }),
      trade('t1', 'buy', 'lot-1', '2024-01-02'),
      trade('t5', 'transfer', 'lot-2', '2024-01-07'),
    ])
    expect(rows.map((r) => [r.label, r.fundName, r.buyDate, r.sellDate, r.profit, r.profitRate])).toEqual([
      ['卖出', '华夏成长', '2024-01-02', '2024-01-09', 5, 0.05],
      ['卖出', '未命名基金', '-', '2024-01-08', 5, 0.05],
      ['买入', '未命名基金', '2024-01-05', '-', 0, 0],
      ['买入', '华夏成长', '2024-01-02', '-', 0, 0],
      ['卖出', '华夏成长', '2024-01-05', '-', 5, 0.05],
    ])
  })
})

describe('progressPercent', () => {
  it.each([
    [0, 7, 0],
    [3, 7, 43],
    [7, 7, 100],
    [9, 7, 100],
    [1, 0, 0],
    [1, -1, 0],
  ])('%s of %s', (current, total, expected) => {
    expect(progressPercent(current, total)).toBe(expected)
  })
})

describe('simulation formats', () => {
  it.each([
    [-0, '¥0.00', '0.00%'],
    [null, '¥0.00', '0.00%'],
    [Number.NaN, '¥0.00', '0.00%'],
    [1234567.5, '¥1,234,567.50', '123456750.00%'],
    [-0.0312, '¥-0.03', '-3.12%'],
  ])('%s', (value, moneyText, percentText) => {
    expect(money(value)).toBe(moneyText)
    expect(percent(value)).toBe(percentText)
  })
})
