#pragma once
// NAV histories of the funds a command values, fetched from the fund search for that command
// alone.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/fund.h"
#include "model/project.h"
#include "result.h"

namespace nuvek::sim {

namespace asio = boost::asio;

// Fund code (exact bytes) to its points in the order the service answered them.
using FundHistoryMap = std::unordered_map<std::string, std::vector<model::PricePoint>>;

// Codes per fund search request.
inline constexpr std::size_t fund_search_chunk = 200;

// One search per 200 codes, all in flight at once. The first failure observed fails the whole
// fetch with its text; a code answered twice keeps its last history.
asio::awaitable<Result<FundHistoryMap>> fetch_fund_histories(std::vector<std::string> codes,
                                                             std::string token);

// Adds the histories of the project's held funds that `map` lacks; on failure `map` is unchanged.
asio::awaitable<Status> load_holding_histories(FundHistoryMap& map,
                                               const model::SimulationProjectStored& project,
                                               std::string token);

}  // namespace nuvek::sim
