// The buy and sell dialogs of the operate and holdings windows, over one simulation state.

import { computed, ref } from 'vue'
import { ElMessage } from 'element-plus'
import type { SimulationState } from './useSimulationState'
import { readStoredBuyAmount, writeStoredBuyAmount } from '../lib/buyAmount'
import { fundTitle } from '../lib/simulationRows'

export function useTradeDialogs(state: SimulationState) {
  const buyVisible = ref(false)
  // Bumped on each opening: the dialogs are keyed by it, so nothing typed survives a closing.
  const buyOpening = ref(0)
  const buyCode = ref('')
  const buyName = ref('')
  const buyAmount = ref(readStoredBuyAmount())
  const buyTitle = computed(() => fundTitle(buyName.value, buyCode.value))

  const sellVisible = ref(false)
  const sellOpening = ref(0)
  const sellCode = ref('')
  const sellName = ref('')
  const sellTitle = computed(() => fundTitle(sellName.value, sellCode.value))
  const sellRows = computed(() => state.selectedHoldingRows.value.filter((lot) => lot.fund_code === sellCode.value))

  const dialogOpen = computed(() => buyVisible.value || sellVisible.value)

  function openBuy(code: string, name: string) {
    buyCode.value = code
    buyName.value = name
    // Another window may have changed it since.
    buyAmount.value = readStoredBuyAmount()
    buyOpening.value++
    buyVisible.value = true
  }

  function setBuyAmount(amount: number) {
    buyAmount.value = amount
    writeStoredBuyAmount(amount)
  }

  async function confirmBuy() {
    if (!buyCode.value || !(buyAmount.value > 0)) {
      ElMessage.warning('请输入有效的买入金额')
      return
    }
    await state.buyFund(buyCode.value, buyAmount.value)
    buyVisible.value = false
  }

  function openSell(code: string, name: string) {
    sellCode.value = code
    sellName.value = name
    sellOpening.value++
    sellVisible.value = true
  }

  async function sell(lotId: string, shares: number) {
    await state.sellHolding(lotId, Number.isFinite(shares) ? shares : undefined)
    if (!state.selectedHoldingRows.value.some((lot) => lot.fund_code === sellCode.value)) sellVisible.value = false
  }

  return {
    buyVisible,
    buyOpening,
    buyAmount,
    buyTitle,
    sellVisible,
    sellOpening,
    sellTitle,
    sellRows,
    dialogOpen,
    openBuy,
    setBuyAmount,
    confirmBuy,
    openSell,
    sell,
  }
}
