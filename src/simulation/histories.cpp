/*
 * Fetches fund NAV histories by splitting the codes into chunks of fund_search_chunk and starting
 * one search per chunk as a coroutine on a shared strand. It then waits on all of them as a
 * parallel group. fetch_fund_histories creates the strand and runs fetch_on_strand there.
 * load_holding_histories works out which held funds a map lacks and merges the fetch into that map
 * only once the whole fetch succeeded. Failures are checked in completion order.
 */
#include "simulation/histories.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <unordered_set>

#include "server/fund.h"

namespace nuvek::sim {
namespace {

using SearchAnswer = Result<std::vector<model::FundSearchHistoryItem>>;

// Cancels the requests still running as soon as one fails.
struct FirstFailure {
  asio::cancellation_type_t operator()(const std::exception_ptr& error,
                                       const SearchAnswer& answer) const noexcept {
    // A thrown exception or a failed Result cancels the remaining searches; a successful answer
    // lets the rest keep running.
    return error || !answer ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
};

// Runs on a strand, with every request of its group: Boost 1.81's ranged group reads its range
// after launching the last operation, so operations that all finish on other threads meanwhile
// would free that range under it.
asio::awaitable<Result<FundHistoryMap>> fetch_on_strand(std::vector<std::string> codes,
                                                        std::string token) {
  FundHistoryMap map;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, server::search_fund(token, codes), asio::deferred));
  std::vector<Op> ops;
  // Ceiling division: 450 codes make 3 operations of 200, 200 and 50 codes.
  ops.reserve((codes.size() + fund_search_chunk - 1) / fund_search_chunk);
  for (std::size_t at = 0; at < codes.size(); at += fund_search_chunk) {
    auto first = codes.begin() + static_cast<std::ptrdiff_t>(at);
    auto last =
        codes.begin() + static_cast<std::ptrdiff_t>(std::min(codes.size(), at + fund_search_chunk));
    // The codes are moved out of this coroutine's own vector, which is not read by name again
    // afterwards.
    std::vector<std::string> chunk(std::make_move_iterator(first), std::make_move_iterator(last));
    ops.push_back(asio::co_spawn(ex, server::search_fund(token, std::move(chunk)), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  FirstFailure condition;
  auto [order, errors, answers] = co_await group.async_wait(condition, asio::use_awaitable);
  // `order` lists indices in completion order, so the failure that triggered cancellation is
  // reached before the searches it cancelled, and its own text is reported.
  for (std::size_t i : order) {
    if (errors[i]) co_return fail("fund list request: " + exception_text(errors[i]));
    if (!answers[i]) co_return fail(std::move(answers[i].error()));
  }
  // Merged in chunk order, so a code answered by two chunks keeps the later chunk's history.
  for (auto& answer : answers) {
    for (auto& item : *answer)
      map.insert_or_assign(std::move(item.code), std::move(item.history));
  }
  co_return map;
}

}  // namespace

asio::awaitable<Result<FundHistoryMap>> fetch_fund_histories(std::vector<std::string> codes,
                                                             std::string token) {
  // No codes means no strand and no request.
  if (codes.empty()) co_return FundHistoryMap{};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto fetch = asio::co_spawn(strand, fetch_on_strand(std::move(codes), std::move(token)),
                              asio::use_awaitable);
  co_return co_await std::move(fetch);
}

asio::awaitable<Status> load_holding_histories(FundHistoryMap& map,
                                               const model::SimulationProjectStored& project,
                                               std::string token) {
  std::vector<std::string> missing;
  // The views point into project.holdings, which outlives this loop; `seen` keeps a code held by
  // several lots from being requested twice.
  std::unordered_set<std::string_view> seen;
  for (const auto& lot : project.holdings) {
    if (!map.contains(lot.fund_code) && seen.insert(lot.fund_code).second) {
      missing.push_back(lot.fund_code);
    }
  }
  if (missing.empty()) co_return Status{};
  auto fetched = co_await fetch_fund_histories(std::move(missing), std::move(token));
  // On failure `map` has not been touched.
  if (!fetched) co_return fail(std::move(fetched.error()));
  for (auto& [code, points] : *fetched)
    map.insert_or_assign(code, std::move(points));
  co_return Status{};
}

}  // namespace nuvek::sim
