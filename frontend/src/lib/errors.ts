/** A rejection as the user sees it: the back end's text unchanged. */
export function rejectionText(err: unknown): string {
  return String(err)
}

/** The text of a failure for a message: its `message` when it has one, else the value as text. */
export function failureMessage(err: unknown): string {
  if (typeof err === 'object' && err !== null) {
    const message = (err as { message?: unknown }).message
    if (typeof message === 'string') return message
  }
  return String(err)
}
