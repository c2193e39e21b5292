// The script interface that the native shell injects into every page as `window.__nuvek`.

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export interface ShellWindowOptions {
  url: string
  title?: string
  width?: number
  height?: number
  decorations?: boolean
  resizable?: boolean
  visible?: boolean
}

export interface UpdateInfo {
  version: string
  currentVersion: string
  notes: string
  pubDate: string
}

export interface NuvekShell {
  readonly label: string
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, callback: (event: ShellEvent) => void): Promise<() => void>
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>
  createWindow(label: string, options: ShellWindowOptions): Promise<unknown>
  openUrl(url: string): Promise<unknown>
  readonly updater: {
    check(): Promise<UpdateInfo | null>
    downloadAndInstall(): Promise<unknown>
  }
  readonly window: {
    show(): Promise<unknown>
    minimize(): Promise<unknown>
    toggleMaximize(): Promise<unknown>
    /** This window, or the app's open window `label`: gone, its label free, once answered. */
    close(label?: string): Promise<unknown>
    startDragging(): Promise<unknown>
    isVisible(): Promise<boolean>
    isMaximized(): Promise<boolean>
    /** Whether the app's window `label` is open. */
    exists(label: string): Promise<boolean>
    /** Refused to pages: the capability grants no focus request. */
    setFocus(label?: string): Promise<unknown>
    setTitle(title: string): Promise<unknown>
    setSize(width: number, height: number): Promise<unknown>
  }
}

declare global {
  interface Window {
    __nuvek?: NuvekShell
  }
}
