import { describe, expect, it } from 'vitest'
import { clampScrollTop, moveSelection, revealScrollTop, virtualWindow } from '../../src/lib/virtualList'

describe('virtualWindow', () => {
  it.each([
    // scroll, height, rows, start, end
    ['top of a long list', 0, 500, 1000, 0, 21],
    ['overscan above the first visible row', 2000, 500, 1000, 12, 33],
    ['clipped at the end', 99_500, 500, 1000, 987, 1000],
    ['short list', 0, 500, 3, 0, 3],
    ['no height still renders one row', 0, 0, 1000, 0, 16],
    ['empty list', 0, 500, 0, 0, 0],
    ['scroll beyond the list', 50_000, 500, 10, 10, 10],
  ])('%s', (_name, scroll, height, rows, start, end) => {
    const w = virtualWindow(scroll, height, rows, 100, 8, 1)
    expect([w.start, w.end]).toEqual([start, end])
    expect(w.offset).toBe(start * 100)
    expect(w.total).toBe(rows * 100)
  })

  it('renders at least one row when the overscan would give none', () => {
    expect(virtualWindow(0, -10_000, 5, 100, 8, 1).end).toBe(1)
  })
})

describe('clampScrollTop', () => {
  it.each([
    ['inside the list', 300, 500, 100, 300],
    ['beyond a shortened list', 9000, 500, 10, 500],
    ['list shorter than the view', 200, 500, 3, 0],
  ])('%s', (_name, scroll, height, rows, expected) => {
    expect(clampScrollTop(scroll, height, rows, 100)).toBe(expected)
  })
})

describe('revealScrollTop', () => {
  it.each([
    ['row already visible', 0, 500, 2, 0],
    ['row above the view', 1000, 500, 3, 300],
    ['row below the view', 0, 500, 7, 300],
  ])('%s', (_name, scroll, height, index, expected) => {
    expect(revealScrollTop(scroll, height, index, 100)).toBe(expected)
  })
})

describe('moveSelection', () => {
  const codes = ['A', 'B', 'C', 'D']
  it.each([
    ['down from a row', 'B', 'down', { code: 'C', index: 2 }],
    ['up from a row', 'C', 'up', { code: 'B', index: 1 }],
    ['down at the last row stays', 'D', 'down', null],
    ['up at the first row stays', 'A', 'up', null],
    ['down for a fund not in the column moves from the first row', 'X', 'down', { code: 'B', index: 1 }],
    ['up for a fund not in the column moves from the last row', 'X', 'up', { code: 'C', index: 2 }],
    ['down without a selection', '', 'down', { code: 'B', index: 1 }],
  ] as const)('%s', (_name, selected, direction, expected) => {
    expect(moveSelection(codes, selected, direction)).toEqual(expected)
  })

  it.each([
    ['empty column', [], 'down', null],
    ['one row, fund not in it, down', ['A'], 'down', { code: 'A', index: 0 }],
    ['one row, fund not in it, up', ['A'], 'up', { code: 'A', index: 0 }],
  ] as const)('%s', (_name, list, direction, expected) => {
    expect(moveSelection(list, 'X', direction)).toEqual(expected)
  })
})
