#pragma once
// Buying a fund into a new lot and selling shares out of a lot, at the current simulated date.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/project.h"
#include "model/results.h"
#include "result.h"
#include "server/fund.h"
#include "simulation/app_handle.h"

namespace nuvek::sim {

namespace asio = boost::asio;

// A lot left with this many shares or fewer is closed.
inline constexpr double dust_shares = 1e-8;

struct BuyOrder {
  std::string fund_code;
  std::string fund_name;
  double nav = 0;
  double amount = 0;
  std::string lot_id;
  std::string trade_id;
};

// Spends `amount` of the cash on a new lot and records the buy; the project is unchanged when
// the share count comes out unusable.
Status apply_buy(model::SimulationProjectStored& project, BuyOrder order);

// The shares to sell: the whole lot when none are given; refused unless positive, finite and
// within the lot.
Result<double> sale_shares(std::optional<double> requested, const model::SimulationHoldingLot& lot);

struct SaleOrder {
  double nav = 0;
  double shares = 0;
  int64_t hold_days = 0;
  std::string trade_id;
};

// Sells from the lot at `lot_index`: parks the net proceeds until the next calendar day, shrinks
// or closes the lot and records the sale. The project is unchanged when a figure is not finite.
Status apply_sale(model::SimulationProjectStored& project, std::size_t lot_index,
                  const SaleOrder& order);

// The name of the first index entry with the code, trimmed; none when there is none or it is
// blank.
std::optional<std::string> index_fund_name(
    const std::vector<std::pair<std::string, std::string>>& names, std::string_view code);
std::optional<std::string> index_fund_name(const server::FundIndex& index, std::string_view code);

asio::awaitable<Result<model::SimulationDashboardView>> buy_holding_lot(
    AppHandle* app, std::string token, std::string id, std::string fund_code, double amount);

asio::awaitable<Result<model::SimulationDashboardView>> sell_holding_lot(
    AppHandle* app, std::string token, std::string id, std::string holding_id,
    std::optional<double> sell_shares);

}  // namespace nuvek::sim
