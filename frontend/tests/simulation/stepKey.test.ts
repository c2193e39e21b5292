import { describe, expect, it } from 'vitest'
import { isStepKey } from '../../src/lib/stepKey'

const key = { key: 's', ctrlKey: false, metaKey: false, altKey: false }
const ready = { hasDashboard: true, dialogOpen: false, loading: false, canStepNextDay: true }
const body = { tagName: 'BODY', isContentEditable: false }

describe('isStepKey', () => {
  it.each([
    ['s on the page', key, body, ready, true],
    ['S on the page', { ...key, key: 'S' }, body, ready, true],
    ['s in a focused list', key, { tagName: 'DIV' }, ready, true],
    ['another key', { ...key, key: 'd' }, body, ready, false],
    ['Ctrl+S', { ...key, ctrlKey: true }, body, ready, false],
    ['Meta+S', { ...key, metaKey: true }, body, ready, false],
    ['Alt+S', { ...key, altKey: true }, body, ready, false],
    ['typing in an input', key, { tagName: 'INPUT' }, ready, false],
    ['typing in a text area', key, { tagName: 'textarea' }, ready, false],
    ['in a selection list', key, { tagName: 'SELECT' }, ready, false],
    ['in an editable element', key, { tagName: 'DIV', isContentEditable: true }, ready, false],
    ['without a dashboard', key, body, { ...ready, hasDashboard: false }, false],
    ['with a dialog open', key, body, { ...ready, dialogOpen: true }, false],
    ['while loading', key, body, { ...ready, loading: true }, false],
    ['at the latest date', key, body, { ...ready, canStepNextDay: false }, false],
    ['no focused element', key, null, ready, true],
  ])('%s', (_name, event, focus, state, expected) => {
    expect(isStepKey(event, focus, state)).toBe(expected)
  })
})
