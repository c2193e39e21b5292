// Decoding the fund service's answers into their records: our reader against nlohmann-json (DOM
// parse, then copy) and simdjson On Demand (padded input), measured in the same run.
//   search: 200 funds x 750 NAV points, about 5 MB
//   index:  10,000 funds with scores and ranks
#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "model/fund.h"

namespace {

using nuvek::model::FundListItem;
using nuvek::model::FundSearchHistoryItem;
using nuvek::model::PricePoint;
using SearchAnswer = std::vector<FundSearchHistoryItem>;
using IndexAnswer = std::vector<FundListItem>;

// Each code is 100000 plus i*37 reduced mod 900000. For the at most 10,000 funds used here, i*37
// stays at or below 369,963, so the reduction never wraps and codes run from "100000" to "469963".
// Because 37 shares no factor with 900000, no two codes repeat; i = 3 gives "100111". The 8-byte
// buffer holds the six digits and the terminator.
std::string fund_code(std::size_t i) {
  char code[8];
  std::snprintf(code, sizeof code, "%06zu", 100000 + i * 37 % 900000);
  return code;
}

// Built once, on first call, from a fixed seed, so every benchmark and every run decodes the same
// bytes.
const std::string& search_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> step(-0.02, 0.02);
    SearchAnswer funds(200);
    for (std::size_t i = 0; i < funds.size(); ++i) {
      funds[i].code = fund_code(i);
      funds[i].name = "景顺长城新兴成长混合" + std::to_string(i);
      // The walk starts at 0.5 plus a tenth of i mod 40; i = 7 starts at 1.2. It moves by up to
      // ±2% a day. The stored value is rounded to four decimals, while the walk itself goes on
      // from the unrounded figure.
      double nav = 0.5 + static_cast<double>(i % 40) / 10;
      for (int d = 0; d < 750; ++d) {
        char date[16];
        // Each year has 12 months of 28 days, that is 336 days, so the 750 points never repeat a
        // date. d = 749 gives "2023-03-22".
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2021 + d / 336, 1 + d / 28 % 12,
                      1 + d % 28);
        nav *= 1 + step(rng);
        funds[i].history.push_back({date, std::round(nav * 10000) / 10000});
      }
    }
    return nuvek::json::write_compact(funds);
  }();
  return text;
}

// Also built once, from its own fixed seed, so the 10,000 records are the same on every run.
const std::string& index_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> score(0, 100);
    IndexAnswer funds(10000);
    for (std::size_t i = 0; i < funds.size(); ++i) {
      auto& f = funds[i];
      f.code = fund_code(i);
      f.name = "华夏回报混合A" + std::to_string(i);
      // The score(rng) calls come in a fixed order per fund, which keeps every field reproducible
      // from the seed.
      f.total_score = std::round(score(rng) * 100) / 100;
      f.total_score_rank = i + 1;
      f.profitable_months = static_cast<uint32_t>(rng() % 120);
      f.catch_up_score = std::round(score(rng) * 100) / 100;
      // Left unrounded, so the readers also meet full-precision doubles.
      f.drawdown_score = score(rng);
      // Every fifth fund (i = 0, 5, 10, …) gets no ath_score, which exercises each reader's null
      // branch.
      if (i % 5 != 0) f.ath_score = std::round(score(rng) * 10) / 10;
    }
    return nuvek::json::write_compact(funds);
  }();
  return text;
}

// The reader's result holds either the records or, through error(), a message. Any failure aborts
// rather than timing a decode that produced nothing. The records are moved out, not copied.
SearchAnswer search_ours(const std::string& text) {
  auto answer = nuvek::model::read_fund_search_answer(text);
  if (!answer) {
    std::fprintf(stderr, "decode failed: %s\n", answer.error().c_str());
    std::abort();
  }
  return std::move(*answer);
}

IndexAnswer index_ours(const std::string& text) {
  auto answer = nuvek::model::read_fund_index_answer(text);
  if (!answer) {
    std::fprintf(stderr, "decode failed: %s\n", answer.error().c_str());
    std::abort();
  }
  return std::move(*answer);
}

// Parses the whole DOM first, then copies each field out. at() throws on a missing key and get<>
// on a wrong type. Nothing here catches either, so a mismatch ends the program.
SearchAnswer search_nlohmann(const std::string& text) {
  auto doc = nlohmann::json::parse(text);
  SearchAnswer out;
  // Reserving by the array's length means emplace_back never reallocates.
  out.reserve(doc.size());
  for (const auto& f : doc) {
    auto& item = out.emplace_back();
    item.code = f.at("code").get<std::string>();
    item.name = f.at("name").get<std::string>();
    const auto& history = f.at("history");
    item.history.reserve(history.size());
    for (const auto& p : history) {
      item.history.push_back({p.at("date").get<std::string>(), p.at("nav").get<double>()});
    }
  }
  return out;
}

IndexAnswer index_nlohmann(const std::string& text) {
  auto doc = nlohmann::json::parse(text);
  IndexAnswer out;
  out.reserve(doc.size());
  for (const auto& f : doc) {
    auto& item = out.emplace_back();
    item.code = f.at("code").get<std::string>();
    item.name = f.at("name").get<std::string>();
    item.total_score = f.at("total_score").get<double>();
    item.total_score_rank = f.at("total_score_rank").get<uint64_t>();
    item.profitable_months = f.at("profitable_months").get<uint32_t>();
    item.catch_up_score = f.at("catch_up_score").get<double>();
    item.drawdown_score = f.at("drawdown_score").get<double>();
    // The key must be present. A null value leaves the optional empty.
    const auto& ath = f.at("ath_score");
    if (!ath.is_null()) item.ath_score = ath.get<double>();
  }
  return out;
}

// Keys are looked up by name, in any order, as a reader of a service answer must.
SearchAnswer search_simdjson(simdjson::ondemand::parser& parser,
                             const simdjson::padded_string& text) {
  SearchAnswer out;
  // The one parser keeps its internal buffers between calls, so the benchmark reuses it. Errors
  // surface as simdjson_error at the conversion that meets them.
  auto doc = parser.iterate(text);
  for (auto f : doc.get_array()) {
    auto obj = f.get_object();
    auto& item = out.emplace_back();
    // The string_view points into the parser's buffers. Assigning it copies into the std::string,
    // so the records stay valid after the next iterate.
    item.code = std::string_view(obj["code"]);
    item.name = std::string_view(obj["name"]);
    for (auto p : obj["history"].get_array()) {
      auto point = p.get_object();
      auto& pp = item.history.emplace_back();
      pp.date = std::string_view(point["date"]);
      pp.nav = double(point["nav"]);
    }
  }
  return out;
}

IndexAnswer index_simdjson(simdjson::ondemand::parser& parser,
                           const simdjson::padded_string& text) {
  IndexAnswer out;
  auto doc = parser.iterate(text);
  for (auto f : doc.get_array()) {
    auto obj = f.get_object();
    auto& item = out.emplace_back();
    item.code = std::string_view(obj["code"]);
    item.name = std::string_view(obj["name"]);
    item.total_score = double(obj["total_score"]);
    item.total_score_rank = uint64_t(obj["total_score_rank"]);
    // Read as a 64-bit integer, then narrowed to the record's 32-bit field.
    item.profitable_months = static_cast<uint32_t>(uint64_t(obj["profitable_months"]));
    item.catch_up_score = double(obj["catch_up_score"]);
    item.drawdown_score = double(obj["drawdown_score"]);
    // Binding the value first lets is_null be tested before the double is read.
    simdjson::ondemand::value ath = obj["ath_score"];
    if (!ath.is_null()) item.ath_score = double(ath);
  }
  return out;
}

// Compares whole vectors with ==, so every field of every record must match. It runs before the
// timed loop, so a reader that disagrees with ours aborts instead of reporting a speed.
template <class Answer>
void check_same(const Answer& got, const Answer& expected, const char* who) {
  if (got != expected) {
    std::fprintf(stderr, "%s decoded something else\n", who);
    std::abort();
  }
}

// Our reader is the reference the others are checked against, so it has no check of its own.
void BM_Search_Nuvek(benchmark::State& state) {
  const auto& text = search_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(search_ours(text));
  // Bytes processed are iterations times the input size, so the report gives input throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Search_Nlohmann(benchmark::State& state) {
  const auto& text = search_text();
  // This check sits outside any try, so an exception from it terminates the run.
  check_same(search_nlohmann(text), search_ours(text), "nlohmann");
  for (auto _ : state)
    benchmark::DoNotOptimize(search_nlohmann(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Search_SimdjsonOnDemand(benchmark::State& state) {
  const auto& text = search_text();
  // Copies the text into a buffer with the padding simdjson reads past the end. It is done before
  // the loop, so the copy is not timed.
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  try {
    check_same(search_simdjson(parser, padded), search_ours(text), "simdjson");
    for (auto _ : state)
      benchmark::DoNotOptimize(search_simdjson(parser, padded));
  } catch (const simdjson::simdjson_error& e) {
    // Marks this benchmark as failed and lets the other benchmarks run.
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Index_Nuvek(benchmark::State& state) {
  const auto& text = index_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(index_ours(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Index_Nlohmann(benchmark::State& state) {
  const auto& text = index_text();
  check_same(index_nlohmann(text), index_ours(text), "nlohmann");
  for (auto _ : state)
    benchmark::DoNotOptimize(index_nlohmann(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Index_SimdjsonOnDemand(benchmark::State& state) {
  const auto& text = index_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  try {
    check_same(index_simdjson(parser, padded), index_ours(text), "simdjson");
    for (auto _ : state)
      benchmark::DoNotOptimize(index_simdjson(parser, padded));
  } catch (const simdjson::simdjson_error& e) {
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Search_Nuvek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_SimdjsonOnDemand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Nuvek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_SimdjsonOnDemand)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Calling both generators here builds the static texts before any benchmark starts, so their
  // construction lands in no timing.
  std::printf("fund search answer: %zu bytes, fund index answer: %zu bytes\n", search_text().size(),
              index_text().size());
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
