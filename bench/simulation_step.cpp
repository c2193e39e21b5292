// One `step_simulation_day` end to end against a loopback HTTPS service: a project with 50 lots
// of 50 funds (750 NAV points each) and a 10,000-fund index. The service runs in a child
// process, so that the process CPU time reported is the back end's own: loading and saving the
// project, the fund search and index answers received and decoded, the valuation and the
// dashboard written out. The arguments are the number of stored asset snapshots and how long the
// service takes before it answers each request, in milliseconds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command_recorder.h"
#include "https_server.h"
#include "json/record.h"
#include "model/fund.h"
#include "model/project.h"
#include "server/http.h"
#include "simulation/dates.h"
#include "temp_data_dir.h"

namespace {

using namespace nuvek;

constexpr int lots = 50;
constexpr int points = 750;
constexpr int index_funds = 10'000;

std::string fund_code(int i) {
  return fmt::format("{:06}", 100'000 + i);
}

std::string search_answer() {
  std::vector<model::FundSearchHistoryItem> funds(lots);
  auto first = *sim::parse_date("2019-01-01");
  for (int i = 0; i < lots; ++i) {
    funds[i].code = fund_code(i);
    funds[i].name = "成长混合" + std::to_string(i);
    for (int d = 0; d < points; ++d) {
      funds[i].history.push_back(
          {sim::format_date(sim::add_days(first, d * 3)), 1.0 + 0.0001 * ((d * (i + 1)) % 997)});
    }
  }
  return json::write_compact(funds);
}

std::string index_answer() {
  std::vector<model::FundListItem> items(index_funds);
  for (int i = 0; i < index_funds; ++i) {
    auto& item = items[i];
    item.code = fund_code(i);
    item.name = "指数基金" + std::to_string(i);
    item.total_score = (i * 7919 % 10'000) / 10'000.0;
    item.total_score_rank = static_cast<uint64_t>(i + 1);
    item.profitable_months = static_cast<uint32_t>(i % 36);
    item.catch_up_score = 0.5;
    item.drawdown_score = 0.25;
    if (i % 2) item.ath_score = 0.75;
  }
  return json::write_compact(items);
}

// Serves the fund service from a child process until the parent's end of `alive` closes.
void serve_from_child(std::string& origin, std::string& ca_file) {
  int ready[2];
  int alive[2];
  if (::pipe(ready) != 0 || ::pipe(alive) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(alive[1]);
    {
      const std::string search = search_answer();
      const std::string index = index_answer();
      test::HttpsServer server(false);
      // The token "bench-{delay}-{n}" tells how long to wait.
      server.handle([&](const test::Received& r) {
        int delay = std::atoi(r.header("authorization").c_str() + std::strlen("Bearer bench-"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (r.path == "/api/v1/funds/search") return test::Reply{.body = search};
        if (r.path == "/api/v1/funds/full_index") return test::Reply{.body = index};
        return test::Reply{.status = 404};
      });
      std::string line = server.origin() + "\n" + test::HttpsServer::ca_file() + "\n";
      if (::write(ready[1], line.data(), line.size()) < 0) std::_Exit(1);
      ::close(ready[1]);
      char c;
      while (::read(alive[0], &c, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  ::close(ready[1]);
  ::close(alive[0]);  // alive[1] stays open for the parent's life
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(ready[0], buf, sizeof buf)) > 0;)
    text.append(buf, n);
  ::close(ready[0]);
  auto cut = text.find('\n');
  origin = text.substr(0, cut);
  ca_file = text.substr(cut + 1, text.find('\n', cut + 1) - cut - 1);
}

model::SimulationProjectStored bench_project(int snapshots) {
  model::SimulationProjectStored p;
  p.id = "sim-1";
  p.name = "Bench";
  p.created_at = "2019-01-01T09:00:00+08:00";
  auto start = *sim::parse_date("2019-01-01");
  p.start_date = "2019-01-01";
  p.current_date = sim::format_date(sim::add_days(start, snapshots - 1));
  p.latest_date = "2099-12-31";
  p.ranking_period = "one_year";
  p.initial_capital = 100'000;
  p.cash_available = 50'000;
  for (int i = 0; i < lots; ++i) {
    p.holdings.push_back({.id = "lot-" + std::to_string(1'700'000'000'000'000 + i),
                          .fund_code = fund_code(i),
                          .fund_name = "成长混合" + std::to_string(i),
                          .buy_date = "2019-01-01",
                          .buy_nav = 1,
                          .shares = 1'000,
                          .principal = 1'000});
    p.trade_history.push_back({.id = "trade-" + std::to_string(1'700'000'000'000'000 + i),
                               .date = "2019-01-01",
                               .action = "buy",
                               .fund_code = fund_code(i),
                               .fund_name = "成长混合" + std::to_string(i),
                               .holding_id = p.holdings.back().id,
                               .shares = 1'000,
                               .nav = 1,
                               .amount = 1'000,
                               .fee = 0,
                               .net_amount = 1'000,
                               .cost = 1'000,
                               .pnl = 0,
                               .pnl_rate = 0,
                               .hold_days = 0});
  }
  for (int d = 0; d < snapshots; ++d) {
    p.asset_history.push_back({.date = sim::format_date(sim::add_days(start, d)),
                               .cash_available = 50'000,
                               .cash_pending = 0,
                               .holdings_value = 50'000.0 + d,
                               .total_value = 100'000.0 + d,
                               .return_rate = d / 100'000.0});
  }
  return p;
}

void BM_StepSimulationDay(benchmark::State& state) {
  test::TempDataDir dir;
  auto project = bench_project(static_cast<int>(state.range(0)));
  int token = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!model::save_simulation_project(project)) std::abort();
    // A fresh token per step, so that the index cache never answers.
    std::string args =
        fmt::format(R"({{"token":"bench-{}-{}","id":"sim-1"}})", state.range(1), ++token);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    state.ResumeTiming();
    auto run =
        test::run_command("step_simulation_day", std::move(args), 600);  // slow under valgrind
    state.PauseTiming();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    faults += after.ru_minflt - before.ru_minflt;
    state.ResumeTiming();
    if (!run.ok) {
      std::fprintf(stderr, "step failed: %s\n", run.payload.substr(0, 300).c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(run.payload.data());
  }
  state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_StepSimulationDay)
    ->ArgsProduct({{500, 2'000, 8'000}, {0, 20}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that the child can run the service on its own.
  std::string origin;
  std::string ca_file;
  serve_from_child(origin, ca_file);
  if (!server::set_service_endpoint(origin, ca_file)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
