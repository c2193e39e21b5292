// Window arithmetic of the fixed-height virtual lists.

export interface VirtualWindow {
  /** Index of the first rendered row. */
  start: number
  /** One past the last rendered row. */
  end: number
  /** Offset of the first rendered row inside the spacer, in px. */
  offset: number
  /** Height of the spacer, in px. */
  total: number
}

export const BOARD_ROW_HEIGHT = 100
const OVERSCAN_ROWS = 8

export function virtualWindow(
  scrollTop: number,
  viewportHeight: number,
  rowCount: number,
  rowHeight: number = BOARD_ROW_HEIGHT,
): VirtualWindow {
  const start = Math.min(Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS), rowCount)
  const count = Math.max(1, Math.ceil(viewportHeight / rowHeight) + 2 * OVERSCAN_ROWS)
  const end = Math.min(rowCount, start + count)
  return { start, end, offset: start * rowHeight, total: rowCount * rowHeight }
}

/** A scroll position that a shorter list can still have. */
export function clampScrollTop(
  scrollTop: number,
  viewportHeight: number,
  rowCount: number,
  rowHeight: number = BOARD_ROW_HEIGHT,
): number {
  const max = Math.max(0, rowCount * rowHeight - viewportHeight)
  return Math.min(Math.max(0, scrollTop), max)
}

/** The scroll position that shows row `index` with the least movement. */
export function revealScrollTop(
  scrollTop: number,
  viewportHeight: number,
  index: number,
  rowHeight: number = BOARD_ROW_HEIGHT,
): number {
  const top = index * rowHeight
  const bottom = top + rowHeight
  if (top < scrollTop) return top
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight)
  return scrollTop
}

/**
 * Up/Down inside one column: one row from the selected fund, or from the first row (Down) or the
 * last row (Up) when the selected fund is not in the column, clamped to the list. Answers the
 * new code, or null when the selection stays.
 */
export function moveSelection(
  codes: readonly string[],
  selected: string,
  direction: 'up' | 'down',
): { code: string; index: number } | null {
  if (codes.length === 0) return null
  const found = selected ? codes.indexOf(selected) : -1
  const from = found >= 0 ? found : direction === 'down' ? 0 : codes.length - 1
  const index = Math.min(Math.max(0, from + (direction === 'down' ? 1 : -1)), codes.length - 1)
  const code = codes[index]
  return code === selected ? null : { code, index }
}
