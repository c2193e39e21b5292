/*
 * Declares the records of a stored simulation project, the functions that load and save one, and
 * the JSON tables for each record. The nested records (pending settlements, holding lots, trade
 * records and asset snapshots) sit in vectors of SimulationProjectStored. The json::Describe
 * specializations at the end map each JSON key to a member through a member pointer, in the order
 * listed. Every record defaults its equality, so two projects compare member by member and vector
 * element by element.
 */
#pragma once
// A simulation project as stored in simulations/<id>.json.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "result.h"

namespace nuvek::model {

// Cash that is not yet available: an amount together with the date text from which it is
// available.
struct PendingSettlement {
  double amount = 0;
  std::string available_on;
  bool operator==(const PendingSettlement&) const = default;
};

// One bought lot of a fund: the buy date and NAV, the shares it holds, and the principal paid for
// them; `id` is a text of its own.
struct SimulationHoldingLot {
  std::string id;
  std::string fund_code;
  std::string fund_name;
  std::string buy_date;
  double buy_nav = 0;
  double shares = 0;
  double principal = 0;
  bool operator==(const SimulationHoldingLot&) const = default;
};

// One buy or sell. `holding_id` is a text, and the money fields are kept side by side: amount,
// fee, net_amount, and for the cost basis, cost, pnl and pnl_rate.
struct SimulationTradeRecord {
  std::string id;
  std::string date;
  std::string action;  // "buy" or "sell"
  std::string fund_code;
  std::string fund_name;
  std::string holding_id;
  double shares = 0;
  double nav = 0;
  double amount = 0;
  double fee = 0;
  double net_amount = 0;
  double cost = 0;
  double pnl = 0;
  double pnl_rate = 0;
  int64_t hold_days = 0;
  bool operator==(const SimulationTradeRecord&) const = default;
};

// The project's cash, holdings and total value on one date, with its return rate.
struct SimulationAssetSnapshot {
  std::string date;
  double cash_available = 0;
  double cash_pending = 0;
  double holdings_value = 0;
  double total_value = 0;
  double return_rate = 0;
  bool operator==(const SimulationAssetSnapshot&) const = default;
};

// It is constexpr, so it can initialize the `ranking_rule` member below and be used wherever the
// default text is needed.
inline constexpr std::string_view default_ranking_rule() {
  return "today";
}

// The whole project. Dates are texts, and the four vectors hold its nested records in their stored
// order.
struct SimulationProjectStored {
  std::string id;
  std::string name;
  std::string created_at;
  std::string start_date;
  std::string current_date;
  std::string latest_date;
  std::string ranking_period;
  // A default-constructed project therefore holds "today" here and not an empty text.
  std::string ranking_rule{default_ranking_rule()};
  double initial_capital = 0;
  double cash_available = 0;
  std::vector<PendingSettlement> pending_settlements;
  std::vector<SimulationHoldingLot> holdings;
  std::vector<SimulationTradeRecord> trade_history;
  std::vector<SimulationAssetSnapshot> asset_history;
  bool operator==(const SimulationProjectStored&) const = default;
};

// "sim-" followed by one or more ASCII digits and nothing else.
bool is_simulation_project_id(std::string_view id) noexcept;

Result<SimulationProjectStored> load_simulation_project(std::string_view id);
// Loads a project file by its own name, without the id rule (the project list).
Result<SimulationProjectStored> load_simulation_project_file(std::string_view id);
// Reports the outcome as a Status, with no value.
Status save_simulation_project(const SimulationProjectStored& project);

}  // namespace nuvek::model

// Each specialization gives the record's name and a tuple of (key, member pointer) pairs; the
// order of the tuple is the order of the keys.
template <>
struct nuvek::json::Describe<nuvek::model::PendingSettlement> {
  using T = nuvek::model::PendingSettlement;
  static constexpr std::string_view name = "PendingSettlement";
  static constexpr auto fields =
      std::make_tuple(field("amount", &T::amount), field("available_on", &T::available_on));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationHoldingLot> {
  using T = nuvek::model::SimulationHoldingLot;
  static constexpr std::string_view name = "SimulationHoldingLot";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("fund_code", &T::fund_code), field("fund_name", &T::fund_name),
      field("buy_date", &T::buy_date), field("buy_nav", &T::buy_nav), field("shares", &T::shares),
      field("principal", &T::principal));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationTradeRecord> {
  using T = nuvek::model::SimulationTradeRecord;
  static constexpr std::string_view name = "SimulationTradeRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("date", &T::date), field("action", &T::action),
      field("fund_code", &T::fund_code), field("fund_name", &T::fund_name),
      field("holding_id", &T::holding_id), field("shares", &T::shares), field("nav", &T::nav),
      field("amount", &T::amount), field("fee", &T::fee), field("net_amount", &T::net_amount),
      field("cost", &T::cost), field("pnl", &T::pnl), field("pnl_rate", &T::pnl_rate),
      field("hold_days", &T::hold_days));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationAssetSnapshot> {
  using T = nuvek::model::SimulationAssetSnapshot;
  static constexpr std::string_view name = "SimulationAssetSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("date", &T::date), field("cash_available", &T::cash_available),
      field("cash_pending", &T::cash_pending), field("holdings_value", &T::holdings_value),
      field("total_value", &T::total_value), field("return_rate", &T::return_rate));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationProjectStored> {
  using T = nuvek::model::SimulationProjectStored;
  static constexpr std::string_view name = "SimulationProjectStored";
  // Only `ranking_rule` and `trade_history` are listed with `defaulted` instead of `field`; every
  // other key uses `field`.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("created_at", &T::created_at),
      field("start_date", &T::start_date), field("current_date", &T::current_date),
      field("latest_date", &T::latest_date), field("ranking_period", &T::ranking_period),
      defaulted("ranking_rule", &T::ranking_rule), field("initial_capital", &T::initial_capital),
      field("cash_available", &T::cash_available),
      field("pending_settlements", &T::pending_settlements), field("holdings", &T::holdings),
      defaulted("trade_history", &T::trade_history), field("asset_history", &T::asset_history));
};
