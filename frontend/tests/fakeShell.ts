// A stand-in for the `window.__nuvek` that the native shell injects: commands answered by
// handlers, events delivered by hand, every call recorded.
import type { NuvekShell, ShellEvent, ShellWindowOptions } from '../src/shell/types'

type Handler = (args: Record<string, unknown>) => unknown

export interface FakeShell {
  api: NuvekShell
  /** Every call in order: commands as their name, the rest as "op:detail". */
  calls: Array<{ op: string; args?: unknown }>
  handlers: Record<string, Handler>
  windows: Set<string>
  maximized: boolean
  update: { version: string; currentVersion: string; notes: string; pubDate: string } | null
  updateError?: string
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
}

const APP_WINDOWS = ['main', 'simulation-operate', 'simulation-holdings', 'simulation-fund-chart']

// The shell acts by label on the app's own windows only.
function appWindow(label: string): void {
  if (!APP_WINDOWS.includes(label)) throw `\`${label}\` is not a window of the app`
}

export function installFakeShell(handlers: Record<string, Handler> = {}, label = 'main'): FakeShell {
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>()
  const fake: FakeShell = {
    calls: [],
    handlers,
    windows: new Set([label]),
    maximized: false,
    update: null,
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload })
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    api: undefined as unknown as NuvekShell,
  }
  const record = (op: string, args?: unknown) => fake.calls.push({ op, args })
  const done = (op: string, args?: unknown) => {
    record(op, args)
    return Promise.resolve(null)
  }
  fake.api = {
    label,
    async invoke(cmd, args = {}) {
      record(cmd, args)
      const handler = fake.handlers[cmd]
      if (!handler) throw `Command ${cmd} not found`
      try {
        return await handler(args)
      } catch (err) {
        // The shell rejects with the back end's text, never an Error.
        throw err instanceof Error ? err.message : err
      }
    },
    async listen(event, callback) {
      record('listen', event)
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(callback)
      return () => listeners.get(event)?.delete(callback)
    },
    async emitTo(target, event, payload) {
      record('emitTo', { label: target, event, payload })
      return null
    },
    async createWindow(target: string, options: ShellWindowOptions) {
      record('createWindow', { label: target, ...options })
      if (fake.windows.has(target)) throw `a window labelled ${target} already exists`
      fake.windows.add(target)
      return null
    },
    openUrl: (url) => done('openUrl', url),
    updater: {
      async check() {
        record('checkUpdate')
        if (fake.updateError) throw fake.updateError
        return fake.update
      },
      downloadAndInstall: () => done('downloadAndInstallUpdate'),
    },
    window: {
      show: () => done('show'),
      minimize: () => done('minimize'),
      toggleMaximize: () => done('toggleMaximize'),
      async close(target) {
        record('close', target)
        if (target !== undefined && target !== label) {
          appWindow(target)
          if (!fake.windows.has(target)) throw `no window labelled ${target} is open`
          fake.windows.delete(target)
        }
        return null
      },
      startDragging: () => done('startDragging'),
      isVisible: async () => true,
      async isMaximized() {
        record('isMaximized')
        return fake.maximized
      },
      async exists(target) {
        record('exists', target)
        appWindow(target)
        return fake.windows.has(target)
      },
      async setFocus(target) {
        record('setFocus', target)
        throw `window ${label} is not allowed to setFocus`
      },
      setTitle: (title) => done('setTitle', title),
      setSize: (width, height) => done('setSize', { width, height }),
    },
  }
  Object.defineProperty(window, '__nuvek', { value: fake.api, configurable: true })
  return fake
}

export function removeFakeShell(): void {
  delete (window as { __nuvek?: unknown }).__nuvek
}

/** The command calls only, in order. */
export function commandCalls(fake: FakeShell, name: string) {
  return fake.calls.filter((c) => c.op === name).map((c) => c.args)
}
