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
): VirtualWindow {
  const start = Math.min(Math.max(Math.floor(scrollTop / rowHeight) - overscan, 0), count)
  const end = Math.min(start + Math.ceil(viewportHeight / rowHeight) + 2 * overscan, count)
  return { start, end, offset: start * rowHeight, total: count * rowHeight }
}
