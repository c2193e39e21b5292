#pragma once
// Valuing a project at its current date and assembling its dashboard. Pure computations: no
// file, no request.
#include <cstdint>
#include <span>
#include <vector>

#include "model/project.h"
#include "model/results.h"
#include "result.h"
#include "simulation/histories.h"

namespace nuvek::sim {

// 2^-52: divisors smaller in magnitude count as zero.
inline constexpr double tiny_divisor = 0x1p-52;

struct AssetValues {
  double cash_pending = 0;
  double holdings_value = 0;
  double total_value = 0;
  double return_rate = 0;
};

// Lots without a NAV on or before the current date add nothing; a held fund absent from `map`
// fails with "基金数据不存在: {code}".
Result<AssetValues> compute_asset_snapshot(const model::SimulationProjectStored& project,
                                           const FundHistoryMap& map);

struct RealizedPnl {
  double pnl = 0;
  double rate = 0;
};

// Over the "sell" records only.
RealizedPnl compute_realized_pnl(std::span<const model::SimulationTradeRecord> trades) noexcept;

// The redemption fee by whole days held: below 7 days 1.5 %, below 30 days 0.5 %, then none.
double redemption_fee_rate(int64_t hold_days) noexcept;

// The dashboard at the current date; `rankings` are answered as given.
Result<model::SimulationDashboardView> build_simulation_dashboard(
    const model::SimulationProjectStored& project, const FundHistoryMap& map,
    model::RankingRows rankings);

// The dashboard from the stored snapshots alone: no valuation, no rankings, no holding rows.
model::SimulationDashboardView build_dashboard_overview(
    const model::SimulationProjectStored& project);

}  // namespace nuvek::sim
