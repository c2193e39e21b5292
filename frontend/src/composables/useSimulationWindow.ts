// What the operate and holdings windows share: one project from the route, its state in the
// full mode, the trade dialogs, and the window shown once the first data is on screen.

import { computed, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { ElMessage } from 'element-plus'
import { useSimulationState } from './useSimulationState'
import { useShowAfterData } from './useShowAfterData'
import { useTradeDialogs } from './useTradeDialogs'
import { firstQueryValue } from '../lib/query'

export function useSimulationWindow() {
  const route = useRoute()
  const router = useRouter()
  const state = useSimulationState({ dashboardMode: 'full' })
  const dialogs = useTradeDialogs(state)

  const routeProject = computed(() => firstQueryValue(route.query.project) ?? '')
  const projectId = computed(() => routeProject.value || state.selectedProjectId.value)
  watch(
    routeProject,
    (id) => {
      if (id) state.selectedProjectId.value = id
    },
    { immediate: true },
  )
  useShowAfterData(state.loading)

  /** Runs `open` with the project id, or warns that there is none. */
  function withProject(open: (id: string) => void) {
    if (!projectId.value) {
      ElMessage.warning('未指定模拟项目')
      return
    }
    open(projectId.value)
  }

  return { router, state, dialogs, projectId, withProject }
}
