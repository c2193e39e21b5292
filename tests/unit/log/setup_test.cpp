/*
 * Drives the whole logger set-up through init, write, timing, flush, dropped and shutdown against
 * a temporary data folder. The LogSetup fixture supplies Options with an adjustable clock and two
 * captured streams in place of standard error and output, unsets NUVEK_LOG and sets NO_COLOR for
 * each case, and calls shutdown afterwards so the next init can install again. Cases cover the day
 * file and its console echo, filter overrides, colours, the UTC day switch, removal of old files,
 * the console-only fallback, refusal of a second init, drops on a full queue and whole lines from
 * many threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging.h"
#include "platform/platform.h"
#include "temp_data_dir.h"

namespace nuvek::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr system_clock::time_point morning = sys_days{2026y / 12 / 14} + 8h + 123456us;
const std::string stamp = "2026-12-14T08:00:00.123456Z";

// Sets or unsets one environment variable for the scope.
class ScopedEnv {
 public:
  // Saves the previous value, nullopt when it was unset, so the destructor can restore or remove
  // the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = platform::get_env(name);
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  // Public so a test can change the value mid-scope and still have the saved one restored at the
  // end.
  void set(const std::optional<std::string>& value) { platform::set_env(name_, value); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A real stream standing in for standard error or output.
class Capture {
 public:
  // An anonymous temporary file, so the logger writes to a real FILE* whose contents can be read
  // back.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* stream() const { return file_; }
  // Flushes and reads from the start; the final seek is needed because C requires a positioning
  // call between reading and writing the same stream, and it puts later writes after what was
  // read.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[65536];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_))
      s.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* file_;
};

class LogSetup : public ::testing::Test {
 protected:
  void TearDown() override { shutdown(); }

  // The clock reads now_ns on every call, so set_now moves time for a logger already installed;
  // the atomic lets the writer thread read it safely.
  Options options() {
    return {[this] { return system_clock::time_point(nanoseconds(now_ns.load())); }, err.stream(),
            out.stream()};
  }
  void set_now(system_clock::time_point t) { now_ns = t.time_since_epoch().count(); }
  fs::path logs() const { return data.data() / "logs"; }
  std::string day_file(const char* date) const {
    return read_file(logs() / (std::string("nuvek.") + date));
  }
  // The first line init writes in file mode, naming the logs folder; with the fixed clock it
  // always carries stamp.
  std::string start_line() const {
    return stamp + "  INFO nuvek_lib: 文件日志已启用 path=" + logs().string() + "\n";
  }

  test::TempDataDir data;
  // With NUVEK_LOG unset the built-in filters apply, and with NO_COLOR set the console lines carry
  // no colour codes and equal the file's.
  ScopedEnv filter_env{"NUVEK_LOG", std::nullopt};
  ScopedEnv color_env{"NO_COLOR", "1"};
  Capture err;
  Capture out;
  std::atomic<int64_t> now_ns{morning.time_since_epoch().count()};
};

// One line per interesting case: a timing line under nuvek_timing, nuvek_lib lines at INFO, DEBUG
// and TRACE, and a WARN from a foreign target, so each filter shows in which lines survive.
void write_samples() {
  timing("sell_simulation_holding", 12);
  write(Level::info, "nuvek_lib::server::fund", "search_fund duration: 1.5s");
  write(Level::debug, "nuvek_lib::server::fund", "get_fund_index cache hit");
  write(Level::trace, "nuvek_lib::server::fund", "trace");
  write(Level::warn, "other", "warn of a library");
}

TEST_F(LogSetup, FileLoggingAppendsToTheDayFileAndEchoesOnStandardError) {
  // A day file already present must be appended to, not truncated.
  write_file(logs() / "nuvek.2026-12-14", "earlier run\n");
  auto setup = init(data.data(), options());
  ASSERT_EQ(setup.installed, Installed::file) << setup.error;
  EXPECT_EQ(setup.error, "");

  // Without the filter variable: nuvek_lib from DEBUG, nothing of nuvek_timing or libraries.
  write_samples();
  // File mode hands lines to a writer thread; flush is needed before the sinks are read.
  flush();
  const std::string lines = start_line() + stamp +
                            "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" + stamp +
                            " DEBUG nuvek_lib::server::fund: get_fund_index cache hit\n";
  EXPECT_EQ(err.text(), lines);
  EXPECT_EQ(day_file("2026-12-14"), "earlier run\n" + lines);
  EXPECT_EQ(out.text(), "");
}

TEST_F(LogSetup, FilterVariableOverridesTheDefaultWhenValid) {
  struct Case {
    const char* variable;
    std::string expected;  // after the start-up line
  };
  // An invalid or empty variable is passed over and the file default applies, as in the second and
  // third cases; a valid one replaces the default entirely, so warn,nuvek_lib=info drops the DEBUG
  // line and lets the foreign WARN in.
  const Case cases[] = {
      {"nuvek_lib=info,nuvek_timing=info",
       stamp + "  INFO nuvek_timing: op=\"sell_simulation_holding\" ms=12\n" + stamp +
           "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n"},
      {"nuvek_lib=loud", stamp + "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" +
                             stamp + " DEBUG nuvek_lib::server::fund: get_fund_index cache hit\n"},
      {"", stamp + "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" + stamp +
               " DEBUG nuvek_lib::server::fund: get_fund_index cache hit\n"},
      {"warn,nuvek_lib=info", stamp +
                                  "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" +
                                  stamp + "  WARN other: warn of a library\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Each pass starts from an empty logs folder and its own console stream, so it sees only its
    // own run.
    fs::remove_all(logs());
    Capture console;
    ScopedEnv variable("NUVEK_LOG", c.variable);
    auto o = options();
    o.err = console.stream();
    ASSERT_EQ(init(data.data(), o).installed, Installed::file);
    write_samples();
    flush();
    EXPECT_EQ(console.text(), start_line() + c.expected);
    EXPECT_EQ(day_file("2026-12-14"), start_line() + c.expected);
    // Shutting down ends the pass so the next init isn't refused as a second installation.
    shutdown();
  }
}

TEST_F(LogSetup, ColoursFollowNoColorAndNeverReachTheFile) {
  // Unset and empty both leave colours on, so the console gets codes while the file line stays
  // plain.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    fs::remove_all(logs());
    Capture console;
    // Overrides the fixture's NO_COLOR=1; the fixture's ScopedEnv restores the saved value at the
    // end.
    color_env.set(value);
    auto o = options();
    o.err = console.stream();
    ASSERT_EQ(init(data.data(), o).installed, Installed::file);
    flush();
    EXPECT_EQ(console.text(), stamp +
                                  " \x1b[32m INFO\x1b[0m \x1b[2mnuvek_lib\x1b[0m: 文件日志已启用 " +
                                  "\x1b[3mpath\x1b[0m=" + logs().string() + "\n");
    EXPECT_EQ(day_file("2026-12-14"), start_line());
    shutdown();
  }
}

TEST_F(LogSetup, DayFileSwitchesAtUtcMidnightWhateverTheLocalZone) {
  ScopedEnv zone("TZ", "XYZ-14");  // UTC+14: the local date is already the next day
  // The zone is reloaded after the variable changes, before init and again after restoring it.
  platform::reload_time_zone();
  // One microsecond before UTC midnight, with local time already on the 15th; the start-up line
  // must still land in the 14th's file.
  set_now(sys_days{2026y / 12 / 14} + 23h + 59min + 59s + 999999us);
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  write(Level::info, "nuvek_lib", "last of the day");
  flush();
  // Moving the shared clock to midnight makes the next write go to nuvek.2026-12-15 without a new
  // init.
  set_now(sys_days{2026y / 12 / 15});
  write(Level::info, "nuvek_lib", "first of the next");
  flush();
  shutdown();
  zone.set(std::nullopt);
  platform::reload_time_zone();

  const std::string last = "2026-12-14T23:59:59.999999Z";
  EXPECT_EQ(day_file("2026-12-14"), last +
                                        "  INFO nuvek_lib: 文件日志已启用 path=" + logs().string() +
                                        "\n" + last + "  INFO nuvek_lib: last of the day\n");
  EXPECT_EQ(day_file("2026-12-15"),
            "2026-12-15T00:00:00.000000Z  INFO nuvek_lib: first of the next\n");
}

TEST_F(LogSetup, CleanUpDeletesRegularFilesOlderThanSevenDays) {
  struct Entry {
    const char* name;
    nanoseconds age;  // before the start; negative is in the future
    bool stays;
  };
  // 604800s is seven days: exactly seven days old stays and 100 ns more goes, so the limit is
  // inclusive. notes.txt shows that the name plays no part, and a write time in the future counts
  // as young.
  const Entry files[] = {
      {"nuvek.2026-12-07", 604800s, true},   {"nuvek.2026-12-06", 604800s + 100ns, false},
      {"nuvek.2026-11-01", 24h * 40, false}, {"notes.txt", 24h * 8, false},
      {"nuvek.2026-12-13", 24h, true},       {"from-the-future", -24h * 400, true},
  };
  for (const auto& f : files) {
    write_file(logs() / f.name, "x\n");
    test::set_write_time(logs() / f.name, morning - f.age);
  }
#ifndef _WIN32
  // A link to nothing names no file: it is passed over.
  fs::create_symlink(logs() / "missing", logs() / "dangling");
#endif
  // A sub-folder, however old, is neither deleted nor entered.
  write_file(logs() / "archive" / "nuvek.2020-01-01", "old\n");
  // Both the folder and its file get an old time; the file surviving shows that the folder was not
  // entered.
  test::set_write_time(logs() / "archive" / "nuvek.2020-01-01", morning - 24h * 2000);
  test::set_write_time(logs() / "archive", morning - 24h * 2000);

  // Clean-up happens within init, so the checks can follow it directly.
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  for (const auto& f : files)
    EXPECT_EQ(fs::exists(logs() / f.name), f.stays) << f.name;
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(logs() / "dangling"));
#endif
  EXPECT_TRUE(fs::is_directory(logs() / "archive"));
  EXPECT_EQ(read_file(logs() / "archive" / "nuvek.2020-01-01"), "old\n");
}

TEST_F(LogSetup, OldFileThatCannotBeDeletedStays) {
  const auto stuck = logs() / "nuvek.2026-01-01";
  const auto old = logs() / "nuvek.2026-01-02";
  for (const auto& p : {stuck, old}) {
    write_file(p, "x\n");
    test::set_write_time(p, morning - 24h * 300);
  }
  // The file resists deletion while the guard is in scope; where the file system can't do that,
  // ok() is false and the case is skipped.
  test::Undeletable guard(stuck);
  if (!guard.ok()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  EXPECT_TRUE(fs::exists(stuck));
  // A failed removal doesn't stop the scan: the other old file is still deleted, and init still
  // installs file mode.
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(LogSetup, FailuresFallBackToConsoleOnlyOnStandardOutput) {
  // The notice written to the error stream when file logging can't start, with the reason inside.
  const auto fallback = [](const std::string& why) {
    return "文件日志初始化失败（" + why + "），回退为仅控制台日志\n";
  };
  struct Case {
    const char* name;
    // Runs after the folder is wiped, builds the failing situation and yields what init receives.
    std::function<Result<fs::path>()> prepare;  // the data folder, or its error
    std::string error;
  };
  const fs::path folder = data.data();
  const Case cases[] = {
      {"no data folder",
       [] {
         return Result<fs::path>(fail("failed to locate HOME: environment variable not found"));
       },
       "failed to locate HOME: environment variable not found"},
      {"data folder is a file",
       [&] {
         write_file(folder, "not a folder");
         return Result<fs::path>(folder);
       },
       "创建日志目录失败 " + (folder / "logs").string() + ": Not a directory (os error 20)"},
#ifndef _WIN32  // links are a privilege there
      {"an entry whose kind cannot be read",
       [&] {
         fs::create_directories(folder / "logs");
         // A link pointing to itself can't be resolved, so reading the entry's kind during
         // clean-up fails.
         fs::create_symlink("loop", folder / "logs" / "loop");
         return Result<fs::path>(folder);
       },
       "清理过期日志失败: Too many levels of symbolic links (os error 40)"},
#endif
      {"day file is a folder",
       [&] {
         // A folder at the day file's path makes opening that file fail.
         fs::create_directories(folder / "logs" / "nuvek.2026-12-14");
         return Result<fs::path>(folder);
       },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    Capture e, o;
    auto opts = options();
    opts.err = e.stream();
    opts.out = o.stream();
    // init takes the data folder as a Result, so a failure to find it reaches init and ends in the
    // fallback rather than being handled by the caller.
    auto setup = init(c.prepare(), opts);
    EXPECT_EQ(setup.installed, Installed::console);
    EXPECT_EQ(setup.error, c.error);

    // The console-only default: nuvek_lib and nuvek_timing from INFO, others from WARN.
    write_samples();
    // With the console default this INFO from a foreign target is dropped, while its WARN passes.
    write(Level::info, "other", "info of a library");
    // In the fallback, err holds only the notice and lines reach out without a flush.
    EXPECT_EQ(e.text(), fallback(c.error));
    EXPECT_EQ(o.text(), stamp + "  INFO nuvek_timing: op=\"sell_simulation_holding\" ms=12\n" +
                            stamp + "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" +
                            stamp + "  WARN other: warn of a library\n");
    shutdown();
  }
}

TEST_F(LogSetup, FallbackTakesTheFilterVariableWhenValid) {
  // A valid variable replaces the console default too; an invalid one leaves that default, which
  // shows timing and the foreign WARN.
  for (auto [variable, expected] : {
           std::pair<const char*, std::string>{
               "nuvek_lib=debug",
               stamp + "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" + stamp +
                   " DEBUG nuvek_lib::server::fund: get_fund_index cache hit\n"},
           std::pair<const char*, std::string>{
               "nuvek_lib=noisy",
               stamp + "  INFO nuvek_timing: op=\"sell_simulation_holding\" ms=12\n" + stamp +
                   "  INFO nuvek_lib::server::fund: search_fund duration: 1.5s\n" + stamp +
                   "  WARN other: warn of a library\n"},
       }) {
    SCOPED_TRACE(variable);
    Capture o;
    ScopedEnv env("NUVEK_LOG", variable);
    auto opts = options();
    opts.out = o.stream();
    ASSERT_EQ(init(fail("no data folder"), opts).installed, Installed::console);
    write_samples();
    EXPECT_EQ(o.text(), expected);
    shutdown();
  }
}

TEST_F(LogSetup, SecondInstallationIsRefusedAndTheFirstStays) {
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  Capture e2, o2;
  auto second = options();
  second.err = e2.stream();
  second.out = o2.stream();
  // The second init installs nothing and leaves the first in place: it reports the error, prints
  // the notice to its own err stream, and the first's sinks keep receiving lines.
  auto setup = init(data.data(), second);
  EXPECT_EQ(setup.installed, Installed::none);
  EXPECT_EQ(setup.error, "logger 已初始化，无法重复注册");
  EXPECT_EQ(e2.text(), "文件日志初始化失败（logger 已初始化，无法重复注册），回退为仅控制台日志\n");

  write(Level::info, "nuvek_lib", "still here");
  flush();
  const std::string lines = start_line() + stamp + "  INFO nuvek_lib: still here\n";
  EXPECT_EQ(err.text(), lines);
  EXPECT_EQ(day_file("2026-12-14"), lines);
  EXPECT_EQ(o2.text(), "");
}

TEST_F(LogSetup, NothingIsWrittenBeforeSetUpOrAfterShutdown) {
  // With no logger installed, enabled is false and write is a no-op, so neither too early nor too
  // late appears anywhere.
  EXPECT_FALSE(enabled(Level::error, "nuvek_lib"));
  write(Level::error, "nuvek_lib", "too early");
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  EXPECT_TRUE(enabled(Level::debug, "nuvek_lib::server::fund"));
  EXPECT_FALSE(enabled(Level::trace, "nuvek_lib::server::fund"));
  EXPECT_FALSE(enabled(Level::error, "nuvek_timing"));
  shutdown();
  EXPECT_FALSE(enabled(Level::error, "nuvek_lib"));
  write(Level::error, "nuvek_lib", "too late");
  EXPECT_EQ(err.text(), start_line());
  EXPECT_EQ(day_file("2026-12-14"), start_line());
}

// One thread waits until another opens it. (Not std::binary_semaphore: the Windows build's C++
// library can lose its wake-up and leave the waiter asleep.)
class Gate {
 public:
  // The flag is set under the lock before notifying, so a waiter that checks after the
  // notification still sees it.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and an open that happened before the wait began.
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST_F(LogSetup, FullQueueDropsLinesWithoutWaiting) {
  // The writer stalls on its first line until released, so the queue fills up.
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> stalled{false};
  Gate entered, release;
  auto o = options();
  o.clock = [&] {
    // Only the first clock call from a thread other than main blocks; exchange makes sure no later
    // call stalls again.
    if (std::this_thread::get_id() != main_thread && !stalled.exchange(true)) {
      entered.open();
      release.wait();
    }
    return morning;
  };
  ASSERT_EQ(init(data.data(), o).installed, Installed::file);
  entered.wait();  // the writer holds the start-up line; the queue is empty

  // 128000 lines fill the queue while the writer is stalled, so the 25 beyond it are dropped
  // without blocking the caller.
  constexpr int queued = 128'000, extra = 25;
  for (int i = 0; i < queued + extra; ++i)
    write(Level::info, "nuvek_lib", "", {{"i", i}});
  EXPECT_EQ(dropped(), uint64_t{extra});

  release.open();
  flush();
  const std::string file = day_file("2026-12-14");
  // The start-up line plus every queued line and none of the extras; the last line in the file is
  // i=127999, so the kept lines are the first ones.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + queued);
  EXPECT_TRUE(file.starts_with(start_line()));
  EXPECT_TRUE(file.ends_with(stamp + "  INFO nuvek_lib: i=" + std::to_string(queued - 1) + "\n"));
}

TEST_F(LogSetup, LinesFromManyThreadsStayWhole) {
  ASSERT_EQ(init(data.data(), options()).installed, Installed::file);
  constexpr int threads = 4, per_thread = 5000;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        write(Level::info, "nuvek_lib::worker", "step", {{"t", t}, {"i", i}});
      }
    });
  }
  for (auto& th : pool)
    th.join();
  flush();

  // Both sinks are split into lines: each line must be whole, and each thread's i values must
  // appear in order, 0 to 4999.
  for (const std::string& text : {day_file("2026-12-14"), err.text()}) {
    std::vector<int> next(threads, 0);
    std::size_t pos = start_line().size(), lines = 0;
    ASSERT_TRUE(text.starts_with(start_line()));
    const std::string head = stamp + "  INFO nuvek_lib::worker: step t=";
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      ASSERT_NE(end, std::string::npos);
      std::string line = text.substr(pos, end - pos);
      ASSERT_TRUE(line.starts_with(head)) << line;
      // threads is 4, so the thread number is a single digit right after head.
      int t = line[head.size()] - '0';
      ASSERT_TRUE(t >= 0 && t < threads) << line;
      EXPECT_EQ(line.substr(head.size() + 1), " i=" + std::to_string(next[t]++));  // in order
      pos = end + 1;
      ++lines;
    }
    // Four threads of 5000 lines each make 20000 lines, none lost.
    EXPECT_EQ(lines, std::size_t{threads * per_thread});
  }
}

}  // namespace
}  // namespace nuvek::log
