/*
 * Orders a fund index's ranking rows by a named score, cuts one page out of them and writes it as
 * JSON. get_fund_ranking_page awaits the shared index. rows_sorted_by_key then returns either the
 * index's own score order or a copy sorted in caller storage. copied_ranking_page copies one page
 * from that, and the shared index is left as it is.
 */
#include "server/ranking.h"

#include <algorithm>
#include <limits>

#include "model/ranking.h"

namespace nuvek::server {

// Any key that matches none of the three branches, an empty one included, takes the score
// ordering.
void sort_ranking_rows_by_key(std::vector<model::FundRankingRow>& rows, std::string_view sort_key) {
  if (sort_key == "ath_score") {
    model::sort_ranking_rows_by_ath_score(rows);
  } else if (sort_key == "catch_up_score") {
    model::sort_ranking_rows_by_catch_up_score(rows);
  } else if (sort_key == "drawdown_score") {
    model::sort_ranking_rows_by_drawdown_score(rows);
  } else {
    model::sort_ranking_rows_by_score(rows);
  }
}

namespace {

struct PageBounds {
  std::size_t start = 0;
  std::size_t count = 0;
};

// Worked example: size 25, page 3, per_page 10 gives skip 2, start 20 and count min(10, 5) = 5.
// Page 4 gives start 30, past the end, so the slice is empty. A per_page of 0 always yields count
// 0.
PageBounds page_bounds(std::size_t size, uint64_t page, uint64_t per_page) {
  // (page - 1) × per_page, saturated: a huge page number lands past the end instead of wrapping
  // round to the front.
  uint64_t skip = page == 0 ? 0 : page - 1;
  uint64_t start = per_page != 0 && skip > std::numeric_limits<uint64_t>::max() / per_page
                       ? std::numeric_limits<uint64_t>::max()
                       : skip * per_page;
  if (start >= size) return {};
  return {static_cast<std::size_t>(start),
          static_cast<std::size_t>(std::min<uint64_t>(per_page, size - start))};
}

FundRankingPage empty_page(std::size_t total, uint64_t page, uint64_t per_page) {
  FundRankingPage out;
  out.page = page;
  out.per_page = per_page;
  out.total = static_cast<int64_t>(total);
  return out;
}

}  // namespace

FundRankingPage ranking_page(std::vector<model::FundRankingRow> rows, uint64_t page,
                             uint64_t per_page) {
  FundRankingPage out = empty_page(rows.size(), page, per_page);
  auto [start, count] = page_bounds(rows.size(), page, per_page);
  // page_bounds keeps start + count within the size, and it gives start 0 for an empty list, so
  // this arithmetic stays in range.
  auto first = rows.begin() + static_cast<std::ptrdiff_t>(start);
  out.items.assign(std::make_move_iterator(first),
                   std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
  return out;
}

FundRankingPage copied_ranking_page(std::span<const model::FundRankingRow> rows, uint64_t page,
                                    uint64_t per_page) {
  FundRankingPage out = empty_page(rows.size(), page, per_page);
  auto [start, count] = page_bounds(rows.size(), page, per_page);
  auto first = rows.begin() + static_cast<std::ptrdiff_t>(start);
  out.items.assign(first, first + static_cast<std::ptrdiff_t>(count));
  return out;
}

std::span<const model::FundRankingRow> rows_sorted_by_key(
    const FundIndex& index, std::string_view sort_key,
    std::vector<model::FundRankingRow>& storage) {
  // This list must stay in step with the branches of sort_ranking_rows_by_key; a key added there
  // but not here would get the index's score order instead.
  if (sort_key != "ath_score" && sort_key != "catch_up_score" && sort_key != "drawdown_score") {
    return index.rows_by_score();
  }
  storage = index.rows_in_service_order();
  sort_ranking_rows_by_key(storage, sort_key);
  return storage;
}

std::string write_fund_ranking_page_json(const FundRankingPage& page) {
  json::Writer w;
  w.begin_object();
  w.key("items");
  model::write_ranking_rows(w, page.items);
  w.key("page");
  w.unsigned_integer(page.page);
  w.key("per_page");
  w.unsigned_integer(page.per_page);
  w.key("total");
  w.integer(page.total);
  w.end_object();
  return w.take();
}

asio::awaitable<Result<FundRankingPage>> get_fund_ranking_page(std::string token, uint64_t page,
                                                               uint64_t per_page,
                                                               std::string sort_by,
                                                               std::string end_date) {
  // Copied first because sort_by is moved into the index request below.
  std::string key = sort_by;
  auto index =
      co_await get_shared_fund_index(std::move(token), std::move(sort_by), std::move(end_date));
  if (!index) co_return fail(std::move(index.error()));
  // The returned span may point into `sorted`, so `sorted` has to live until copied_ranking_page
  // has copied the page out.
  std::vector<model::FundRankingRow> sorted;
  co_return copied_ranking_page(rows_sorted_by_key(**index, key, sorted), page, per_page);
}

}  // namespace nuvek::server
