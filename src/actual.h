#pragma once
// The funds the user really holds: record a purchase, value the list, remove a fund.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/actual_holdings.h"
#include "model/results.h"
#include "result.h"

namespace nuvek::actual {

namespace asio = boost::asio;

using Rows = std::vector<model::ActualHoldingView>;

// Adds the purchase to the fund's holding (or a new one at the end), stores the list and answers
// it valued. The purchase stays stored when only the valuation fails.
asio::awaitable<Result<Rows>> upsert_actual_holding(std::string token, std::string fund_code,
                                                    std::optional<std::string> fund_name,
                                                    double amount, std::string buy_date);

asio::awaitable<Result<Rows>> list_actual_holdings(std::string token);

// Removes every holding of the code (none is no error) and answers the rest valued.
asio::awaitable<Result<Rows>> delete_actual_holding(std::string token, std::string fund_code);

// Each holding at the NAV of its last point before today (the last point when none is), one
// request after the other; holdings with nothing to value are left out.
asio::awaitable<Result<Rows>> value_actual_holdings(
    std::string token, std::vector<model::ActualHoldingStored> holdings);

// The row of one holding from its history sorted by date; none when it cannot be valued.
std::optional<model::ActualHoldingView> value_holding(const model::ActualHoldingStored& holding,
                                                      const std::vector<model::NavPoint>& sorted,
                                                      std::string_view today);

}  // namespace nuvek::actual
