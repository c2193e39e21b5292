/*
 * Fakes the fund service on an HttpsServer: the constructor installs answer as its handler, and
 * the destructor replaces it with a handler that returns 404. Tests set funds, an index and
 * failure statuses under mutex_, and answer reads them to build JSON replies for the search, full
 * index and history paths. A separate gate can hold search requests until they are released.
 * searches and count inspect what the server received.
 */
#include "fund_service_stub.h"

#include <algorithm>
#include <chrono>

#include "json/record.h"

namespace nuvek::test {
namespace {

struct SearchBody {
  std::vector<std::string> codes;
};

}  // namespace
}  // namespace nuvek::test

template <>
struct nuvek::json::Describe<nuvek::test::SearchBody> {
  using T = nuvek::test::SearchBody;
  static constexpr std::string_view name = "SearchBody";
  static constexpr auto fields = std::make_tuple(field("codes", &T::codes));
};

namespace nuvek::test {
namespace {

// Returns the value of the first key=value pair in an &-separated query, undecoded, or an empty
// string. For "start=1&end=2" and "end", the second pair gives "2".
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

FundServiceStub::FundServiceStub(HttpsServer& server) : server_(server) {
  server_.handle([this](const Received& r) { return answer(r); });
}

FundServiceStub::~FundServiceStub() {
  // Releasing first lets any search held in answer return before the handler is replaced.
  release_searches();
  server_.handle([](const Received&) { return Reply{.status = 404}; });
}

void FundServiceStub::hold_searches() {
  std::lock_guard lock(gate_mutex_);
  holding_ = true;
}

void FundServiceStub::release_searches() {
  std::lock_guard lock(gate_mutex_);
  holding_ = false;
  gate_.notify_all();
}

bool FundServiceStub::wait_for_held_search() {
  std::unique_lock lock(gate_mutex_);
  return gate_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ > 0; });
}

void FundServiceStub::fund(std::string code, std::string name,
                           std::vector<model::PricePoint> history) {
  std::lock_guard lock(mutex_);
  // A fund with the same code is replaced, not added twice.
  std::erase_if(funds_, [&](const auto& f) { return f.code == code; });
  funds_.push_back({std::move(code), std::move(name), std::move(history)});
}

void FundServiceStub::index(std::vector<IndexEntry> entries) {
  std::lock_guard lock(mutex_);
  index_.clear();
  uint64_t rank = 0;
  for (auto& e : entries) {
    model::FundListItem item;
    item.code = std::move(e.code);
    item.name = std::move(e.name);
    item.total_score = e.score;
    // Ranks follow the order given, starting at 1; profitable_months is 3 for every entry.
    item.total_score_rank = ++rank;
    item.profitable_months = 3;
    index_.push_back(std::move(item));
  }
}

// Any other kind is ignored, and status 0 clears a failure, since answer fails only on a nonzero
// status.
void FundServiceStub::fail(const std::string& kind, int status) {
  std::lock_guard lock(mutex_);
  if (kind == "search") search_status_ = status;
  if (kind == "index") index_status_ = status;
  if (kind == "history") history_status_ = status;
}

std::vector<std::vector<std::string>> FundServiceStub::searches() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : server_.received()) {
    if (r.path != "/api/v1/funds/search") continue;
    SearchBody body;
    std::string error;
    // The parse result is not checked, so each search request adds exactly one entry, even one
    // with a bad body.
    json::read_text(r.body, body, error);
    out.push_back(std::move(body.codes));
  }
  return out;
}

std::size_t FundServiceStub::count(const std::string& prefix, const std::string& suffix) const {
  auto got = server_.received();
  return static_cast<std::size_t>(std::ranges::count_if(got, [&](const Received& r) {
    return r.path.starts_with(prefix) && r.path.ends_with(suffix);
  }));
}

Reply FundServiceStub::answer(const Received& r) {
  if (r.method == "POST" && r.path == "/api/v1/funds/search") {
    // Searches are held on gate_mutex_ before mutex_ is taken, so a held search does not block
    // tests that change funds or failures.
    std::unique_lock gate(gate_mutex_);
    if (holding_) {
      ++held_;
      gate_.notify_all();
      gate_.wait(gate, [&] { return !holding_; });
      --held_;
    }
  }
  std::lock_guard lock(mutex_);
  if (r.method == "POST" && r.path == "/api/v1/funds/search") {
    if (search_status_) return {.status = search_status_};
    SearchBody body;
    std::string error;
    if (!json::read_text(r.body, body, error)) return {.status = 400};
    std::vector<model::FundSearchHistoryItem> items;
    for (const auto& code : body.codes) {
      auto f = std::ranges::find(funds_, code, &model::FundSearchHistoryItem::code);
      if (f != funds_.end()) items.push_back(*f);
    }
    return {.body = json::write_compact(items)};
  }
  if (r.method == "GET" && r.path == "/api/v1/funds/full_index") {
    if (index_status_) return {.status = index_status_};
    return {.body = json::write_compact(index_)};
  }
  if (r.method == "GET" && r.path.starts_with("/api/v1/funds/") && r.path.ends_with("/history")) {
    if (history_status_) return {.status = history_status_};
    // Takes the part between "/api/v1/funds/" (14 characters) and "/history" (8), so
    // "/api/v1/funds/123/history" gives "123".
    std::string code = r.path.substr(14, r.path.size() - 14 - 8);
    std::string end = query_value(r.query, "end");
    std::vector<model::NavPoint> points;
    auto f = std::ranges::find(funds_, code, &model::FundSearchHistoryItem::code);
    if (f != funds_.end()) {
      for (const auto& p : f->history) {
        // Dates are compared to end as strings, keeping the points dated on or before it.
        if (p.date <= end) points.push_back({p.date, p.nav});
      }
    }
    return {.body = json::write_compact(points)};
  }
  if (r.method == "GET" && r.path.ends_with("/rank")) return {.body = "[]"};
  return {.status = 404};
}

}  // namespace nuvek::test
