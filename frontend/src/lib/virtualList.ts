// The window of rows a virtual list renders: the visible rows and an overscan on each side.

export interface VirtualWindow {
  /** Index of the first rendered row. */
  start: number
  /** One past the last rendered row. */
  end: number
  /** How far the rendered rows are moved down inside the spacer, in px. */
  offset: number
  /** Height of the spacer that stands for every row, in px. */
  total: number
}

export function virtualWindow(
  scrollTop: number,
  viewportHeight: number,
  count: number,
  rowHeight: number,
  overscan: number,
  minRows = 0,
): VirtualWindow {
  const start = Math.min(Math.max(Math.floor(scrollTop / rowHeight) - overscan, 0), count)
  const rows = Math.max(minRows, Math.ceil(viewportHeight / rowHeight) + 2 * overscan)
  const end = Math.min(start + rows, count)
  return { start, end, offset: start * rowHeight, total: count * rowHeight }
}

export const BOARD_ROW_HEIGHT = 100
export const BOARD_OVERSCAN = 8

/** A scroll position that a shorter list can still have. */
export function clampScrollTop(scrollTop: number, viewportHeight: number, count: number, rowHeight: number): number {
  const max = Math.max(0, count * rowHeight - viewportHeight)
  return Math.min(Math.max(0, scrollTop), max)
}

/** The scroll position that shows row `index` with the least movement. */
export function revealScrollTop(scrollTop: number, viewportHeight: number, index: number, rowHeight: number): number {
  const top = index * rowHeight
  const bottom = top + rowHeight
  if (top < scrollTop) return top
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight)
  return scrollTop
}

/**
 * Up/Down inside one column: one row from the selected fund, or from the first row (Down) or the
 * last row (Up) when the selected fund is not in the column, clamped to the list. Answers the
 * new code and its index, or null when the selection stays.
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
