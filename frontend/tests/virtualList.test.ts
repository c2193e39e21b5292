import { describe, expect, it } from 'vitest'
import { virtualWindow } from '../src/lib/virtualList'

describe('virtual list window', () => {
  // 82 px rows with 8 rows of overscan on each side, as the fund list has them.
  it.each([
    // scroll, height, rows → start, end, offset, total
    [0, 600, 10000, 0, 24, 0],
    [0, 600, 5, 0, 5, 0],
    [0, 0, 10000, 0, 16, 0],
    [81, 600, 10000, 0, 24, 0],
    [82 * 8, 600, 10000, 0, 24, 0],
    [82 * 9, 600, 10000, 1, 25, 82],
    [82 * 100 + 40, 656, 10000, 92, 116, 92 * 82],
    [82 * 9995, 600, 10000, 9987, 10000, 9987 * 82],
    // A list that shrank under a scrolled view renders nothing rather than rows past its end.
    [82 * 500, 600, 20, 20, 20, 20 * 82],
    [0, 600, 0, 0, 0, 0],
  ])('scroll %i, height %i, %i rows', (scroll, height, rows, start, end, offset) => {
    expect(virtualWindow(scroll, height, rows, 82, 8)).toEqual({ start, end, offset, total: rows * 82 })
  })
})
