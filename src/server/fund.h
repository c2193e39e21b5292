#pragma once
// The fund requests of the fund service, and the fund index cache.
//
// Every request is a coroutine on the caller's executor; it takes its arguments by value, so
// callers pass named locals (or moved values), never temporaries built inside the co_await.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/fund.h"
#include "model/results.h"
#include "result.h"

namespace nuvek::server {

namespace asio = boost::asio;

// POST /api/v1/funds/search {"codes": [...]}; word "fund list".
asio::awaitable<Result<std::vector<model::FundSearchHistoryItem>>> search_fund(
    std::string token, std::vector<std::string> codes);

// One fund index answer as the cache holds it: shared by everyone who asked for it and never
// changed, so that readers need no copy. It keeps the items as ranking rows, highest score first,
// and the service's order beside them.
class FundIndex {
 public:
  // The rows in the service's order.
  explicit FundIndex(std::vector<model::FundRankingRow> rows);
  // Hands the rows' room on to the next answer read.
  ~FundIndex();
  FundIndex(const FundIndex&) = delete;
  FundIndex& operator=(const FundIndex&) = delete;

  const std::vector<model::FundRankingRow>& rows_by_score() const noexcept { return rows_; }
  // Copies, in the service's order.
  std::vector<model::FundListItem> items() const;
  std::vector<model::FundRankingRow> rows_in_service_order() const;
  // The first fund with the code in the service's order; null when none has it.
  const model::FundRankingRow* find(std::string_view code) const noexcept;

 private:
  std::vector<model::FundRankingRow> rows_;
  std::vector<uint32_t> row_of_item_;  // the row of each item, in the service's order
};

// The index's rows, sharing its ownership.
model::RankingRows shared_rows_by_score(std::shared_ptr<const FundIndex> index);

// GET /api/v1/funds/full_index?sort_by=..&end=..; word "fund index all". Answered from the
// process-wide cache when the same token, sort key and end date were asked within 480 ms.
asio::awaitable<Result<std::shared_ptr<const FundIndex>>> get_shared_fund_index(
    std::string token, std::string sort_by, std::string end_date);
// The same, as a list of the caller's own.
asio::awaitable<Result<std::vector<model::FundListItem>>> get_fund_index(std::string token,
                                                                         std::string sort_by,
                                                                         std::string end_date);

namespace fund {
// GET /api/v1/funds/{code}/history?period=..&end=..; word "fund list". In the service's order.
asio::awaitable<Result<std::vector<model::NavPoint>>> get_fund_history(std::string token,
                                                                       std::string code,
                                                                       std::string period,
                                                                       std::string end);
}  // namespace fund

// GET /api/v1/funds/{code}/rank?period=..&end=..; word "fund list". In the service's order.
asio::awaitable<Result<std::vector<model::FundRankItem>>> get_fund_rank(std::string token,
                                                                        std::string code,
                                                                        std::string period,
                                                                        std::string end);

// The fund's trimmed, non-empty name from the fund search; none on any failure.
asio::awaitable<std::optional<std::string>> lookup_fund_name(std::string token, std::string code);

// One fund's NAV history (ascending by date) with its score details and monthly ranks.
struct FundHistoryDetail {
  std::string code;
  std::string name;
  std::vector<model::PricePoint> points;
  model::ScoreBreakdown metrics;
};

// History and rank history at once; `period` is a ranking period text (parsed leniently).
asio::awaitable<Result<FundHistoryDetail>> fetch_fund_history_and_ranks(
    std::string token, std::string code, std::string period, std::string end,
    std::optional<model::ScoreBreakdown> metrics, std::optional<std::string> name);

// The cache's key for a token: SipHash-1-3 (keys zero) of its bytes and a closing 0xFF, so the
// cache never holds the token itself.
uint64_t fund_index_token_hash(std::string_view token);
uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes);

}  // namespace nuvek::server
