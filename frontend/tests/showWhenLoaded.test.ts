import { afterEach, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { showWhenLoaded } from '../src/shell'
import { installFakeShell, removeFakeShell } from './fakeShell'

afterEach(() => {
  removeFakeShell()
  delete (document as { visibilityState?: string }).visibilityState
})

it.each([
  ['hidden', 1],
  ['visible', 0],
])('a %s page shows its window without waiting for a frame that a hidden view never gets', async (state, shownAtOnce) => {
  const fake = installFakeShell()
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
  const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
  showWhenLoaded()
  await flushPromises()
  expect(fake.calls.filter((c) => c.op === 'show')).toHaveLength(shownAtOnce)
  expect(frame).toHaveBeenCalledTimes(1 - shownAtOnce)
})
