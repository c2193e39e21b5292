/*
 * Sends the fund requests of the fund service as coroutines and keeps one process-wide fund index.
 * get_shared_fund_index answers from a single cached entry for 480 ms, keyed by a SipHash of the
 * token together with the sort key and end date. On a miss it reads the full index into row
 * storage taken from a spare slot, and each destroyed FundIndex refills that slot with whichever
 * of its own rows and the slot's has more room. FundIndex sorts the rows by score and keeps a map
 * back to the service's order. fetch_fund_history_and_ranks runs the history and rank requests at
 * once and joins them.
 */
#include "server/fund.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/utf8.h"
#include "logging.h"
#include "model/ranking.h"
#include "server/request.h"

// g++ 12 pairs the aligned_alloc inside Asio's coroutine-frame operator new with the frame's own
// operator delete and warns falsely once large frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace nuvek::server {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view fund_target = "nuvek_lib::server::fund";

uint64_t rotl(uint64_t x, int b) {
  // It is only called with b from 13 to 32, so neither shift reaches 64.
  return (x << b) | (x >> (64 - b));
}

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto rounds = [&](int n) {
    for (int r = 0; r < n; ++r) {
      v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
      v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
      v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
      v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Each full eight bytes form one little-endian word, first byte lowest, mixed in by c_rounds
  // rounds between the two XORs.
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k)
      m = (m << 8) | static_cast<unsigned char>(bytes[i + k]);
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }
  // The final word holds the length mod 256 in its top byte and the 0–7 leftover bytes below it.
  // For bytes 01 02 03 it is 0x0300000000030201; for a 10-byte input the top byte is 0x0A, above
  // the last two bytes.
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  }
  v3 ^= last;
  rounds(c_rounds);
  v0 ^= last;
  v2 ^= 0xff;
  rounds(d_rounds);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t fund_index_token_hash(std::string_view token) {
  // A copy is needed only to add the closing byte. Equal tokens always give equal hashes, so they
  // meet the same cache entry.
  std::string bytes(token);
  bytes += '\xff';
  return siphash(1, 3, 0, 0, bytes);
}

namespace {

// The last fund index answer; the lock is never held across a request.
struct FundIndexCache {
  std::mutex mutex;
  // It is compared only together with a non-null index, so its starting zero never matches on its
  // own.
  uint64_t token_hash = 0;
  std::string sort_by;
  std::string end_date;
  // It is taken from the steady clock, so changes to the wall clock neither stretch nor cut the
  // 480 ms.
  Clock::time_point stored;
  std::shared_ptr<const FundIndex> index;  // none until the first answer
};

FundIndexCache& fund_index_cache() {
  static FundIndexCache cache;
  return cache;
}

ServiceCall fund_call(std::string path, std::string token) {
  ServiceCall call;
  call.word = "fund list";
  call.path = std::move(path);
  call.token = std::move(token);
  return call;
}

}  // namespace

asio::awaitable<Result<std::vector<model::FundSearchHistoryItem>>> search_fund(
    std::string token, std::vector<std::string> codes) {
  auto start = Clock::now();
  json::Writer body;
  body.begin_object();
  body.key("codes");
  body.begin_array();
  for (const auto& code : codes)
    body.string(code);
  body.end_array();
  body.end_object();
  ServiceCall call = fund_call("/api/v1/funds/search", std::move(token));
  call.method = "POST";
  call.json_body = body.take();
  auto items = co_await fetch_json<std::vector<model::FundSearchHistoryItem>>(std::move(call));
  // The duration is logged only for a successful answer; a failure is handed back unchanged.
  if (items) log_fund_duration("search_fund", start);
  co_return items;
}

namespace {

// The rows of an index no longer used, for the next answer to be read into: the rows of a large
// index would otherwise be written into fresh memory, page fault by page fault, and each row's
// texts allocated and freed again, with every answer. One is enough, as the cache holds one
// index at a time.
struct SpareRows {
  std::mutex mutex;
  std::vector<model::FundRankingRow> rows;
};

SpareRows& spare_rows() {
  static SpareRows* spare = new SpareRows;  // never destroyed: indexes may end at exit
  return *spare;
}

std::vector<model::FundRankingRow> take_spare_rows() {
  SpareRows& spare = spare_rows();
  std::lock_guard lock(spare.mutex);
  // Moving out leaves the slot empty, so two fetches running at once never share one buffer; the
  // second one starts with fresh storage.
  return std::move(spare.rows);
}

}  // namespace

FundIndex::FundIndex(std::vector<model::FundRankingRow> rows) : rows_(std::move(rows)) {
  // The sort reorders rows_ in place and answers, for each sorted row, its place in the service's
  // order; inverting that gives row_of_item_. Example: service order A (score 1), B (3), C (2)
  // sorts to B, C, A with places 1, 2, 0, so row_of_item_ becomes 2, 0, 1.
  std::vector<uint32_t> item_of_row = model::sort_ranking_rows_by_score_telling_places(rows_);
  row_of_item_.resize(item_of_row.size());
  for (std::size_t row = 0; row < item_of_row.size(); ++row)
    row_of_item_[item_of_row[row]] = static_cast<uint32_t>(row);
}

FundIndex::~FundIndex() {
  // Kept whole: the next answer is read into these rows, texts and all.
  std::vector<model::FundRankingRow> smaller;  // freed after the lock
  SpareRows& spare = spare_rows();
  std::lock_guard lock(spare.mutex);
  // Only the vector with the larger capacity is kept. When this index's rows are no bigger, they
  // are freed with the index as usual; when they win, the slot's previous rows move out to be
  // freed.
  if (rows_.capacity() > spare.rows.capacity()) {
    smaller = std::move(spare.rows);
    spare.rows = std::move(rows_);
  }
}

std::vector<model::FundListItem> FundIndex::items() const {
  std::vector<model::FundListItem> items;
  items.reserve(rows_.size());
  // Walking row_of_item_ gives the service's order. find() walks it too, so when codes repeat, the
  // one the service listed first is found.
  for (uint32_t row : row_of_item_)
    items.push_back(model::fund_list_item(rows_[row]));
  return items;
}

std::vector<model::FundRankingRow> FundIndex::rows_in_service_order() const {
  std::vector<model::FundRankingRow> rows;
  rows.reserve(rows_.size());
  for (uint32_t row : row_of_item_)
    rows.push_back(rows_[row]);
  return rows;
}

const model::FundRankingRow* FundIndex::find(std::string_view code) const noexcept {
  for (uint32_t row : row_of_item_) {
    if (rows_[row].code == code) return &rows_[row];
  }
  return nullptr;
}

model::RankingRows shared_rows_by_score(std::shared_ptr<const FundIndex> index) {
  const std::vector<model::FundRankingRow>* rows = &index->rows_by_score();
  // The aliasing constructor points at the index's row vector while sharing ownership of the whole
  // index, so the rows stay valid while that pointer is held.
  return model::RankingRows(
      std::shared_ptr<const std::vector<model::FundRankingRow>>(std::move(index), rows));
}

asio::awaitable<Result<std::shared_ptr<const FundIndex>>> get_shared_fund_index(
    std::string token, std::string sort_by, std::string end_date) {
  auto start = Clock::now();
  uint64_t hash = fund_index_token_hash(token);
  FundIndexCache& cache = fund_index_cache();
  {
    std::lock_guard lock(cache.mutex);
    // A hit needs all four key parts to match and an age under 480 ms. The shared pointer is
    // copied while the lock is held, and nothing is awaited inside it.
    if (cache.index && cache.token_hash == hash && cache.end_date == end_date &&
        cache.sort_by == sort_by && Clock::now() - cache.stored < std::chrono::milliseconds(480)) {
      log::write(log::Level::debug, fund_target, "get_fund_index cache hit");
      std::shared_ptr<const FundIndex> hit = cache.index;
      co_return hit;
    }
  }
  ServiceCall call;
  call.word = "fund index all";
  call.path = "/api/v1/funds/full_index";
  call.query = {{"sort_by", sort_by}, {"end", end_date}};
  call.token = std::move(token);
  // The spare rows, possibly empty, become the buffer the answer is read into, so their capacity
  // and texts are reused.
  model::FundIndexRows rows{take_spare_rows()};
  auto read = co_await fetch_json_into(std::move(call), std::move(rows));
  // A failed read leaves the cache as it was, so the previous entry can still answer within its
  // age.
  if (!read) co_return fail(std::move(read.error()));
  log_fund_duration("get_fund_index", start);
  auto index = std::make_shared<const FundIndex>(std::move(read->rows));
  {
    // Callers that missed at the same time each fetch, and the last to finish overwrites the
    // entry; anyone holding an older index keeps it alive.
    std::lock_guard lock(cache.mutex);
    cache.token_hash = hash;
    cache.sort_by = std::move(sort_by);
    cache.end_date = std::move(end_date);
    cache.stored = Clock::now();
    cache.index = index;
  }
  co_return index;
}

asio::awaitable<Result<std::vector<model::FundListItem>>> get_fund_index(std::string token,
                                                                         std::string sort_by,
                                                                         std::string end_date) {
  auto index =
      co_await get_shared_fund_index(std::move(token), std::move(sort_by), std::move(end_date));
  if (!index) co_return fail(std::move(index.error()));
  co_return (*index)->items();
}

namespace fund {

asio::awaitable<Result<std::vector<model::NavPoint>>> get_fund_history(std::string token,
                                                                       std::string code,
                                                                       std::string period,
                                                                       std::string end) {
  auto start = Clock::now();
  ServiceCall call =
      fund_call("/api/v1/funds/" + path_segment(code) + "/history", std::move(token));
  call.query = {{"period", std::move(period)}, {"end", std::move(end)}};
  auto points = co_await fetch_json<std::vector<model::NavPoint>>(std::move(call));
  if (points) log_fund_duration("get_fund_history", start);
  co_return points;
}

}  // namespace fund

asio::awaitable<Result<std::vector<model::FundRankItem>>> get_fund_rank(std::string token,
                                                                        std::string code,
                                                                        std::string period,
                                                                        std::string end) {
  auto start = Clock::now();
  ServiceCall call = fund_call("/api/v1/funds/" + path_segment(code) + "/rank", std::move(token));
  call.query = {{"period", std::move(period)}, {"end", std::move(end)}};
  auto items = co_await fetch_json<std::vector<model::FundRankItem>>(std::move(call));
  if (items) log_fund_duration("get_fund_rank", start);
  co_return items;
}

asio::awaitable<std::optional<std::string>> lookup_fund_name(std::string token, std::string code) {
  // The code is trimmed before the search, and the answer must carry exactly that trimmed code. A
  // failed search, no match or a blank name all give none.
  std::string trimmed(json::trim_unicode_space(code));
  std::vector<std::string> codes{trimmed};
  auto items = co_await search_fund(std::move(token), std::move(codes));
  if (!items) co_return std::nullopt;
  for (const auto& item : *items) {
    if (item.code != trimmed) continue;
    std::string_view name = json::trim_unicode_space(item.name);
    if (name.empty()) co_return std::nullopt;
    co_return std::string(name);
  }
  co_return std::nullopt;
}

asio::awaitable<Result<FundHistoryDetail>> fetch_fund_history_and_ranks(
    std::string token, std::string code, std::string period, std::string end,
    std::optional<model::ScoreBreakdown> metrics, std::optional<std::string> name) {
  // The period text is parsed and encoded again, so the service always gets its own period code
  // whatever spelling the caller used.
  std::string service_period(model::ranking_period_code(model::parse_ranking_period(period)));
  auto ex = co_await asio::this_coro::executor;
  // Both requests are spawned deferred and started together by the parallel group. token, code and
  // end are copied into each request, as both take them by value.
  auto history_op =
      asio::co_spawn(ex, fund::get_fund_history(token, code, service_period, end), asio::deferred);
  auto rank_op =
      asio::co_spawn(ex, get_fund_rank(token, code, service_period, end), asio::deferred);
  auto both = asio::experimental::make_parallel_group(std::move(history_op), std::move(rank_op));
  auto [order, history_error, history, rank_error, ranks] =
      co_await both.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // Without history there is no detail: an exception, a failed answer or an empty list fails the
  // whole call, whatever happened to the ranks.
  if (history_error) co_return fail(request_error("fund list", exception_text(history_error)));
  if (!history) co_return fail(std::move(history.error()));
  if (history->empty()) co_return fail("基金历史数据为空");

  FundHistoryDetail detail;
  detail.code = code;
  // The points are sorted ascending by date, since the service's order is kept as received, and
  // then moved into price points.
  model::sort_nav_points_by_date(*history);
  detail.points.reserve(history->size());
  for (auto& point : *history) {
    detail.points.push_back({std::move(point.trade_date), point.nav});
  }
  if (rank_error) ranks = fail(request_error("fund list", exception_text(rank_error)));
  if (ranks) {
    model::sort_nav_points_by_date(*ranks);
    for (const auto& item : *ranks)
      detail.metrics.period_profit_ranks.push_back(item.rank);
  } else {
    // The history stands without ranks; the failure is only reported.
    log::write(log::Level::warn, fund_target, "get_fund_rank: " + ranks.error());
  }
  if (metrics) {
    detail.metrics.score = metrics->score;
    detail.metrics.total_profit_rank = metrics->total_profit_rank;
    detail.metrics.profitable_periods = metrics->profitable_periods;
  }
  detail.metrics.period_unit = "month";
  // A missing or blank name falls back to the code.
  std::string_view given = name ? json::trim_unicode_space(*name) : std::string_view();
  detail.name = given.empty() ? code : std::string(given);
  co_return detail;
}

}  // namespace nuvek::server
