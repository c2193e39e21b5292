import { ElMessage } from 'element-plus'
import { failureMessage } from '../lib/errors'
import { checkUpdate, downloadAndInstallUpdate } from '../shell'

let checked = false

/** Looks for an update once per page load and installs it; the app is not restarted. */
export async function checkForUpdateOnce(): Promise<void> {
  if (checked) return
  checked = true
  try {
    const update = await checkUpdate()
    if (!update) return
    ElMessage.info(`检测到新版本 ${update.version}，正在下载并安装…`)
    await downloadAndInstallUpdate()
    ElMessage.success('更新已安装完成，请关闭并重新打开应用生效。')
  } catch (err) {
    ElMessage.error(`自动更新失败：${failureMessage(err)}`)
  }
}

/** For tests: a new page load. */
export function resetUpdateCheck(): void {
  checked = false
}
