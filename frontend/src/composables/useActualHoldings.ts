// The real-holdings state of the main window's tab: the valued holdings the back end answered last.
import { ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { deleteActualHolding, listActualHoldings, upsertActualHolding, type ActualHoldingView } from '../api/funds'
import { rejectionText } from '../lib/errors'
import { onLogIn, useAuthSession } from './useAuthSession'

export interface NewHolding {
  fundCode: string
  fundName: string | null
  amount: number
  buyDate: string
}

export function useActualHoldings() {
  const session = useAuthSession()
  const holdings = shallowRef<ActualHoldingView[]>([])
  const loading = ref(false)
  const errorMessage = ref('')

  // Every command answers the whole valued list, so any answer redraws the table.
  async function run(call: (token: string) => Promise<ActualHoldingView[]>): Promise<boolean> {
    loading.value = true
    errorMessage.value = ''
    try {
      holdings.value = await call(await session.getToken())
      return true
    } catch (err) {
      errorMessage.value = rejectionText(err)
      ElMessage.error(errorMessage.value)
      return false
    } finally {
      loading.value = false
    }
  }

  const reload = () => run((token) => listActualHoldings(token))
  onLogIn(reload)

  return {
    holdings,
    loading,
    errorMessage,
    reload,
    addHolding: (h: NewHolding) =>
      run((token) => upsertActualHolding(token, h.fundCode, h.fundName, h.amount, h.buyDate)),
    removeHolding: (fundCode: string) => run((token) => deleteActualHolding(token, fundCode)),
  }
}
