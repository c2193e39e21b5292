import { invoke } from '../shell'
import { IPC_TIMING_KEY, readStorage } from '../lib/storage'

function timingOn(): boolean {
  return readStorage(IPC_TIMING_KEY) === '1'
}

/** A command call whose duration goes to the console while `nuvekIpcTiming` is "1". */
export async function invokeTimed<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const start = performance.now()
  try {
    const result = await invoke<T>(cmd, args)
    if (timingOn()) console.info(`[nuvek-ipc] ${cmd} ${Math.round(performance.now() - start)}ms ok`)
    return result
  } catch (err) {
    if (timingOn()) console.warn(`[nuvek-ipc] ${cmd} ${Math.round(performance.now() - start)}ms err`, err)
    throw err
  }
}
