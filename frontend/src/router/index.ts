import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import DashboardHome from '../views/DashboardHome.vue'
import SimulationFundChartRouteView from '../views/SimulationFundChartRouteView.vue'
import SimulationHoldingsRouteView from '../views/SimulationHoldingsRouteView.vue'
import SimulationOperateRouteView from '../views/SimulationOperateRouteView.vue'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardHome },
  { path: '/simulation/operate', name: 'simulationOperate', component: SimulationOperateRouteView },
  { path: '/simulation/holdings', name: 'simulationHoldings', component: SimulationHoldingsRouteView },
  { path: '/simulation/fund-chart', name: 'simulationFundChart', component: SimulationFundChartRouteView },
]

export function createAppRouter() {
  return createRouter({ history: createWebHistory('/'), routes })
}
