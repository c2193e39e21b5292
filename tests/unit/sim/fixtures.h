/*
 * Builds projects, holding lots and asset snapshots with fixed defaults, so each test states only
 * what differs.
 */
#pragma once
// Projects and fund histories built in code for the engine's pure computations.
#include <string>
#include <vector>

#include "model/project.h"
#include "simulation/histories.h"

namespace nuvek::sim::test {

// Id sim-1, start 2024-01-01, capital and cash both 100,000, and no holdings, settlements or
// history; the caller picks the current and latest dates.
inline model::SimulationProjectStored project_on(std::string current, std::string latest) {
  model::SimulationProjectStored p;
  p.id = "sim-1";
  p.name = "P";
  p.start_date = "2024-01-01";
  p.current_date = std::move(current);
  p.latest_date = std::move(latest);
  p.ranking_period = "one_year";
  p.initial_capital = 100'000;
  p.cash_available = 100'000;
  return p;
}

// fund_name is always "Fund" and buy_nav defaults to 1; principal is set apart from shares times
// nav, so a test can choose the cost basis directly.
inline model::SimulationHoldingLot lot(std::string id, std::string code, std::string buy_date,
                                       double shares, double principal, double buy_nav = 1) {
  return {.id = std::move(id),
          .fund_code = std::move(code),
          .fund_name = "Fund",
          .buy_date = std::move(buy_date),
          .buy_nav = buy_nav,
          .shares = shares,
          .principal = principal};
}

// The whole total sits in cash_available, with nothing pending or held and a zero return rate.
inline model::SimulationAssetSnapshot snapshot(std::string date, double total) {
  return {.date = std::move(date),
          .cash_available = total,
          .cash_pending = 0,
          .holdings_value = 0,
          .total_value = total,
          .return_rate = 0};
}

}  // namespace nuvek::sim::test
