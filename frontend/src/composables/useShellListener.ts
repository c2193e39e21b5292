import { onMounted, onUnmounted } from 'vue'
import { inShell, listen, type ShellEvent } from '../shell'

/** Listens for an event while the calling component is mounted, inside the shell only. */
export function useShellListener<T>(event: string, callback: (event: ShellEvent<T>) => void): void {
  let unlisten: (() => void) | undefined
  let mounted = false
  onMounted(() => {
    mounted = true
    if (!inShell()) return
    listen<T>(event, callback).then(
      (stop) => (mounted ? (unlisten = stop) : stop()),
      (err) => console.error(`failed to listen for ${event}`, err),
    )
  })
  onUnmounted(() => {
    mounted = false
    unlisten?.()
    unlisten = undefined
  })
}
