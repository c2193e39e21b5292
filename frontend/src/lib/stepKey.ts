// Whether a key press is the S shortcut that steps the operate window one day.

export interface KeyLike {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
}

export interface FocusLike {
  tagName?: string
  isContentEditable?: boolean
}

export interface StepKeyState {
  hasDashboard: boolean
  dialogOpen: boolean
  loading: boolean
  canStepNextDay: boolean
}

const TYPING_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT'])

export function isTypingTarget(focus: FocusLike | null | undefined): boolean {
  if (!focus) return false
  return TYPING_TAGS.has((focus.tagName ?? '').toUpperCase()) || focus.isContentEditable === true
}

export function isStepKey(event: KeyLike, focus: FocusLike | null | undefined, state: StepKeyState): boolean {
  if (event.key !== 's' && event.key !== 'S') return false
  if (event.ctrlKey || event.metaKey || event.altKey) return false
  if (isTypingTarget(focus)) return false
  return state.hasDashboard && !state.dialogOpen && !state.loading && state.canStepNextDay
}
