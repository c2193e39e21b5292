// The one bridge to the native shell. Nothing else in the page touches `window.__nuvek`; outside
// the shell (a plain browser, the dev server) commands reject, events never arrive and the
// window operations do nothing.
import type { NuvekShell, ShellEvent, ShellWindowOptions, UpdateInfo } from './types'

export type { ShellEvent, ShellWindowOptions, UpdateInfo } from './types'

const NOT_IN_SHELL = 'the nuvek shell is not available in this page'

function shell(): NuvekShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__nuvek
}

export function inShell(): boolean {
  return shell() !== undefined
}

/** The label of the window that shows this page; "main" outside the shell. */
export function windowLabel(): string {
  return shell()?.label ?? 'main'
}

/** Calls a back-end command; a rejection carries the back end's error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shell()
  if (!s) return Promise.reject(NOT_IN_SHELL)
  return s.invoke(cmd, args) as Promise<T>
}

/** Listens for an event sent by the back end or another page; resolves to the unlisten call. */
export function listen<T>(event: string, callback: (event: ShellEvent<T>) => void): Promise<() => void> {
  const s = shell()
  if (!s) return Promise.resolve(() => {})
  return s.listen(event, callback as (event: ShellEvent) => void)
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await shell()?.emitTo(label, event, payload ?? null)
}

export async function createWindow(label: string, options: ShellWindowOptions): Promise<void> {
  const s = shell()
  if (!s) throw NOT_IN_SHELL
  await s.createWindow(label, options)
}

/** Closes the app's open window `label`; once this resolves the label is free again. */
export async function closeWindow(label: string): Promise<void> {
  const s = shell()
  if (!s) throw NOT_IN_SHELL
  await s.window.close(label)
}

/** Whether the app's window `label` is open; never outside the shell. */
export async function windowExists(label: string): Promise<boolean> {
  return (await shell()?.window.exists(label)) ?? false
}

/** Asks the app's window `label` to take the focus. */
export async function focusWindow(label: string): Promise<void> {
  await shell()?.window.setFocus(label)
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  return (await shell()?.updater.check()) ?? null
}

export async function downloadAndInstallUpdate(): Promise<void> {
  await shell()?.updater.downloadAndInstall()
}

/** Operations on the window that shows this page. */
export const currentWindow = {
  async show(): Promise<void> {
    await shell()?.window.show()
  },
  async minimize(): Promise<void> {
    await shell()?.window.minimize()
  },
  async toggleMaximize(): Promise<void> {
    await shell()?.window.toggleMaximize()
  },
  async close(): Promise<void> {
    await shell()?.window.close()
  },
  async startDragging(): Promise<void> {
    await shell()?.window.startDragging()
  },
  async isMaximized(): Promise<boolean> {
    return (await shell()?.window.isMaximized()) ?? false
  },
  async setFocus(): Promise<void> {
    await shell()?.window.setFocus()
  },
}

/** Shows this window on the next animation frame once the document has loaded. */
export function showWhenLoaded(): void {
  const show = () => {
    const run = () => currentWindow.show().catch((err) => console.error('failed to show the window', err))
    // A hidden web view gets no animation frames: waiting for one would keep the window hidden.
    if (document.visibilityState === 'hidden') void run()
    else requestAnimationFrame(() => void run())
  }
  if (document.readyState === 'complete') show()
  else window.addEventListener('load', show, { once: true })
}
