// Encoding a simulation dashboard with 10,000 ranking rows as a compact answer: our writer
// against nlohmann-json ordered_json (DOM built from the record, then dumped; and the dump alone)
// and rapidjson's Writer fed field by field.
#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "model/results.h"

namespace {

using nuvek::model::FundRankingRow;
using nuvek::model::SimulationDashboardView;

// Built once, from a fixed seed. cash_pending, holdings_value, realized_pnl and realized_pnl_rate
// are not set here and keep the record's defaults.
const SimulationDashboardView& dashboard() {
  static const SimulationDashboardView view = [] {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> score(0, 100);
    SimulationDashboardView v;
    v.id = "sim-1718000000000";
    v.name = "稳健定投";
    v.start_date = "2023-01-03";
    v.current_date = "2024-06-28";
    v.latest_date = "2024-07-01";
    v.ranking_period = "one_year";
    v.ranking_rule = "today";
    v.initial_capital = 100000;
    v.cash_available = 23456.78;
    v.total_value = 104321.5;
    v.return_rate = 0.043215;
    v.can_step_next_day = true;
    for (int i = 0; i < 10000; ++i) {
      FundRankingRow row;
      char code[8];
      // Codes step by 7, from "100000" to "169993" for row 9,999.
      std::snprintf(code, sizeof code, "%06d", 100000 + i * 7);
      row.code = code;
      row.name = "广发稳健增长混合A" + std::to_string(i);
      row.score = std::round(score(rng) * 100) / 100;
      row.catch_up_score = std::round(score(rng) * 100) / 100;
      row.drawdown_score = std::round(score(rng) * 100) / 100;
      // Every fourth row (i = 0, 4, 8, …) has no ath_score, so each encoder's null branch is
      // exercised.
      if (i % 4 != 0) row.ath_score = std::round(score(rng) * 10) / 10;
      // Yields a daily change in [-0.02, 0.02).
      row.daily_change_rate = (score(rng) - 50) / 2500;
      row.metrics.score = row.score;
      row.metrics.total_profit_rank = static_cast<uint64_t>(i + 1);
      row.metrics.profitable_periods = static_cast<uint32_t>(rng() % 13);
      // Each row carries 12 period ranks, each between 1 and 10,000.
      for (int p = 0; p < 12; ++p)
        row.metrics.period_profit_ranks.push_back(rng() % 10000 + 1);
      row.metrics.period_unit = "month";
      // Every third row is marked remote only.
      row.remote_only = i % 3 == 0;
      v.rankings.push_back(std::move(row));
    }
    return v;
  }();
  return view;
}

// ordered_json keeps keys in insertion order, so its dump lists them in the order written here.
// That is the same order with_rapidjson emits.
nlohmann::ordered_json to_nlohmann(const SimulationDashboardView& v) {
  nlohmann::ordered_json rankings = nlohmann::ordered_json::array();
  for (const auto& r : v.rankings) {
    nlohmann::ordered_json metrics = {{"score", r.metrics.score},
                                      {"total_profit_rank", r.metrics.total_profit_rank},
                                      {"profitable_periods", r.metrics.profitable_periods},
                                      {"period_profit_ranks", r.metrics.period_profit_ranks},
                                      {"period_unit", r.metrics.period_unit}};
    rankings.push_back({{"code", r.code},
                        {"name", r.name},
                        {"score", r.score},
                        {"catch_up_score", r.catch_up_score},
                        {"drawdown_score", r.drawdown_score},
                        {"ath_score", r.ath_score ? nlohmann::ordered_json(*r.ath_score) : nullptr},
                        {"daily_change_rate", r.daily_change_rate},
                        {"metrics", std::move(metrics)},
                        {"remote_only", r.remote_only}});
  }
  // holdings, trade_history and asset_snapshots are written as empty arrays whatever v holds.
  // with_rapidjson does the same.
  return {{"id", v.id},
          {"name", v.name},
          {"start_date", v.start_date},
          {"current_date", v.current_date},
          {"latest_date", v.latest_date},
          {"ranking_period", v.ranking_period},
          {"ranking_rule", v.ranking_rule},
          {"initial_capital", v.initial_capital},
          {"cash_available", v.cash_available},
          {"cash_pending", v.cash_pending},
          {"holdings_value", v.holdings_value},
          {"total_value", v.total_value},
          {"return_rate", v.return_rate},
          {"can_step_next_day", v.can_step_next_day},
          {"realized_pnl", v.realized_pnl},
          {"realized_pnl_rate", v.realized_pnl_rate},
          {"rankings", std::move(rankings)},
          {"holdings", nlohmann::ordered_json::array()},
          {"trade_history", nlohmann::ordered_json::array()},
          {"asset_snapshots", nlohmann::ordered_json::array()}};
}

std::string with_rapidjson(const SimulationDashboardView& v) {
  // The same first guess of the size as our answer writer makes.
  rapidjson::StringBuffer buffer(nullptr, 1024 + v.rankings.size() * 320);
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  // Both helpers write the key, then the value. The string's length is passed explicitly, so its
  // size, not a terminator, bounds what is written.
  auto text = [&](const char* key, const std::string& s) {
    w.Key(key);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  auto number = [&](const char* key, double d) {
    w.Key(key);
    w.Double(d);
  };
  w.StartObject();
  text("id", v.id);
  text("name", v.name);
  text("start_date", v.start_date);
  text("current_date", v.current_date);
  text("latest_date", v.latest_date);
  text("ranking_period", v.ranking_period);
  text("ranking_rule", v.ranking_rule);
  number("initial_capital", v.initial_capital);
  number("cash_available", v.cash_available);
  number("cash_pending", v.cash_pending);
  number("holdings_value", v.holdings_value);
  number("total_value", v.total_value);
  number("return_rate", v.return_rate);
  w.Key("can_step_next_day");
  w.Bool(v.can_step_next_day);
  number("realized_pnl", v.realized_pnl);
  number("realized_pnl_rate", v.realized_pnl_rate);
  w.Key("rankings");
  w.StartArray();
  for (const auto& r : v.rankings) {
    w.StartObject();
    text("code", r.code);
    text("name", r.name);
    number("score", r.score);
    number("catch_up_score", r.catch_up_score);
    number("drawdown_score", r.drawdown_score);
    // The key is always written. Its value is null when the score is absent, as in to_nlohmann.
    w.Key("ath_score");
    if (r.ath_score) {
      w.Double(*r.ath_score);
    } else {
      w.Null();
    }
    number("daily_change_rate", r.daily_change_rate);
    w.Key("metrics");
    w.StartObject();
    number("score", r.metrics.score);
    w.Key("total_profit_rank");
    // Uint64 and Uint keep ranks and counts as integers, matching their unsigned fields.
    w.Uint64(r.metrics.total_profit_rank);
    w.Key("profitable_periods");
    w.Uint(r.metrics.profitable_periods);
    w.Key("period_profit_ranks");
    w.StartArray();
    for (uint64_t rank : r.metrics.period_profit_ranks)
      w.Uint64(rank);
    w.EndArray();
    text("period_unit", r.metrics.period_unit);
    w.EndObject();
    w.Key("remote_only");
    w.Bool(r.remote_only);
    w.EndObject();
  }
  w.EndArray();
  // The same three empty arrays as to_nlohmann, in the same order.
  for (const char* key : {"holdings", "trade_history", "asset_snapshots"}) {
    w.Key(key);
    w.StartArray();
    w.EndArray();
  }
  w.EndObject();
  // Copies exactly GetSize() bytes out of the buffer into the returned string.
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_Dashboard_Nuvek(benchmark::State& state) {
  const auto& v = dashboard();
  // Holds the last iteration's size. Each iteration encodes the same view, so every size is the
  // same.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = nuvek::model::write_simulation_dashboard_json(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Dashboard_NlohmannBuildAndDump(benchmark::State& state) {
  const auto& v = dashboard();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Times both building the DOM from the record and dumping it.
    std::string text = to_nlohmann(v).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Dashboard_NlohmannDumpOnly(benchmark::State& state) {
  // The DOM is built once, before the loop, so only dump() is timed. The difference from
  // BuildAndDump is the cost of building.
  const auto doc = to_nlohmann(dashboard());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Dashboard_RapidjsonWriter(benchmark::State& state) {
  const auto& v = dashboard();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = with_rapidjson(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Dashboard_Nuvek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard_NlohmannBuildAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard_NlohmannDumpOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard_RapidjsonWriter)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // All three must say the same thing before their speed means anything.
  std::string ours = nuvek::model::write_simulation_dashboard_json(dashboard());
  // Our answer and the rapidjson one are each parsed back and compared with the DOM from
  // to_nlohmann. Any difference exits with 1 before a single benchmark runs.
  if (nlohmann::ordered_json::parse(ours) != to_nlohmann(dashboard()) ||
      nlohmann::ordered_json::parse(with_rapidjson(dashboard())) != to_nlohmann(dashboard())) {
    std::fprintf(stderr, "the encoders disagree\n");
    return 1;
  }
  // The size printed is that of our writer's answer.
  std::printf("dashboard answer: %zu bytes\n", ours.size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
