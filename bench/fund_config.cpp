// The watch-list commands with a long list, through the command driver as the tests use it: one
// driver process answers call after call, so that what one answer leaves behind (freed buffers
// among them) meets the next one.
//   get_fund_config:      the list read from its file and answered
//   replace_fund_config:  the list given, checked for repeated codes, stored and answered
// and, in this process, the check of replace_fund_config's entries alone (trimming, empty and
// repeated codes), on a list without a repeat and on one whose last code repeats the first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json/record.h"
#include "model/fund.h"
#include "model/fund_config.h"
#include "temp_data_dir.h"

#ifndef NUVEK_DRIVER
#error "NUVEK_DRIVER names the command driver"
#endif

namespace {

using namespace nuvek;

std::vector<model::FundConfigItem> watch_list(int n) {
  std::vector<model::FundConfigItem> items(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    items[i] = {fmt::format("{:06}", i), "易方达蓝筹精选混合" + std::to_string(i)};
  return items;
}

struct Usage {
  double cpu_ms = 0;  // on the processor, from the scheduler's account
  double faults = 0;  // minor page faults
};

// One driver process, fed a line and read back a line at a time. The machine may be busy, so the
// driver's own processor time and page faults are reported beside the wall time.
class Driver {
 public:
  Driver() {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(NUVEK_DRIVER, NUVEK_DRIVER, static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Driver() {
    std::fclose(to_);
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  Usage usage() const {
    Usage u;
    std::string dir = "/proc/" + std::to_string(pid_);
    if (std::FILE* f = std::fopen((dir + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) u.cpu_ms = static_cast<double>(ns) / 1e6;
      std::fclose(f);
    }
    if (std::FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
      char buf[1024];
      std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      buf[n] = '\0';
      // Field 10 (minflt) counts from the one after the command's closing parenthesis.
      const char* p = std::strrchr(buf, ')');
      unsigned long long minflt = 0;
      if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %llu", &minflt) == 1)
        u.faults = static_cast<double>(minflt);
      std::fclose(f);
    }
    return u;
  }

  // Sends one call and answers the line that comes back.
  const std::string& call(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
    answer_.clear();
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';)
      answer_ += static_cast<char>(c);
    if (!answer_.starts_with(R"({"id":1,"ok":)")) {
      std::fprintf(stderr, "call failed: %.300s\n", answer_.c_str());
      std::abort();
    }
    return answer_;
  }

 private:
  pid_t pid_;
  std::FILE* to_;
  std::FILE* from_;
  std::string answer_;
};

void measure(benchmark::State& state, Driver& driver, const std::string& line) {
  Usage before = driver.usage();
  for (auto _ : state)
    benchmark::DoNotOptimize(driver.call(line).size());
  Usage after = driver.usage();
  auto n = static_cast<double>(state.iterations());
  state.counters["driver_cpu_ms"] = (after.cpu_ms - before.cpu_ms) / n;
  state.counters["driver_faults"] = (after.faults - before.faults) / n;
}

void BM_GetFundConfig(benchmark::State& state) {
  test::TempDataDir dir;
  if (!model::save_fund_config(watch_list(static_cast<int>(state.range(0))))) std::abort();
  Driver driver;
  const std::string line = R"({"id":1,"cmd":"get_fund_config","args":{}})";
  driver.call(line);  // the driver's start outside the timing
  measure(state, driver, line);
}

void BM_ReplaceFundConfig(benchmark::State& state) {
  test::TempDataDir dir;
  Driver driver;
  const std::string line = R"({"id":1,"cmd":"replace_fund_config","args":{"entries":)" +
                           json::write_compact(watch_list(static_cast<int>(state.range(0)))) + "}}";
  driver.call(line);  // the driver's start outside the timing
  measure(state, driver, line);
}

void BM_CheckFundConfigEntries(benchmark::State& state) {
  auto entries = watch_list(static_cast<int>(state.range(0)));
  const bool repeat = state.range(1) != 0;
  if (repeat) entries.back().code = " " + entries.front().code;
  for (auto _ : state) {
    auto kept = model::checked_fund_config_entries(entries);
    if (kept.has_value() == repeat) std::abort();
    benchmark::DoNotOptimize(kept);
  }
}

BENCHMARK(BM_GetFundConfig)->Arg(20'000)->Arg(30'000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceFundConfig)
    ->Arg(10'000)
    ->Arg(20'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFundConfigEntries)
    ->ArgsProduct({{20'000}, {0, 1}})
    ->ArgNames({"entries", "last_repeats"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
