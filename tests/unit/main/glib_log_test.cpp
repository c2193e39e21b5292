/*
 * Checks that route_glib_messages hands GLib output to the logger. g_log calls, structured logs,
 * GObject criticals and g_printerr become log lines under their domain, with g_log for a missing
 * domain and g_printerr for printed text, and go through the same NUVEK_LOG filter as other
 * targets. Routing is installed once for the suite; each case starts file logging with a fixed
 * clock and one temporary stream for both error and output, then compares the day file with the
 * console.
 */
#include "shell/gtk/glib_log.h"

#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "logging.h"
#include "platform/platform.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

constexpr system_clock::time_point morning = sys_days{2026y / 12 / 14} + 8h + 123456us;
const std::string stamp = "2026-12-14T08:00:00.123456Z";

// GLib's messages as an application emits them and as its libraries do, from two threads.
void emit_messages() {
  // By the expected lines: WARNING maps to WARN, MESSAGE and INFO to INFO, CRITICAL to ERROR,
  // DEBUG falls below the filter, and a trailing newline is dropped.
  g_log("Nuvek-Test", G_LOG_LEVEL_WARNING, "disk %s", "full");
  g_log("Nuvek-Test", G_LOG_LEVEL_MESSAGE, "a message\n");
  g_log("Nuvek-Test", G_LOG_LEVEL_DEBUG, "a debug line");
  g_log_structured("Nuvek-Test", G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured %d", 1);
  // No rule names Nuvek-Other and no bare level is given, so this line is filtered out.
  g_log("Nuvek-Other", G_LOG_LEVEL_WARNING, "another domain");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  g_object_unref(nullptr);  // GObject's own critical
  std::thread([] { g_log("Nuvek-Test", G_LOG_LEVEL_INFO, "from a thread"); }).join();
  g_printerr("printed %s\n", "on stderr");
}

class GlibLog : public ::testing::Test {
 protected:
  // Installed once for the suite, before any case starts logging.
  static void SetUpTestSuite() { shell::gtk::route_glib_messages(); }
  // Shuts the logger down before closing err_ so nothing writes to the closed stream, then
  // restores both variables.
  void TearDown() override {
    log::shutdown();
    std::fclose(err_);
    platform::set_env("NUVEK_LOG", old_filter_);
    platform::set_env("NO_COLOR", old_colour_);
  }

  // Sets up file logging with `filter` as NUVEK_LOG.
  void start(std::optional<std::string> filter) {
    platform::set_env("NUVEK_LOG", filter);
    platform::set_env("NO_COLOR", "1");
    // Both console streams point at err_, so console() shows everything the logger printed in
    // either mode.
    log::Options options{[] { return morning; }, err_, err_};
    ASSERT_EQ(log::init(data_.data(), options).installed, log::Installed::file);
  }
  std::string file() {
    log::flush();
    return test::read_file(data_.data() / "logs" / "nuvek.2026-12-14");
  }
  std::string console() {
    std::fflush(err_);
    std::rewind(err_);
    std::string s;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, err_))
      s.append(buf, n);
    return s;
  }

  test::TempDataDir data_;
  std::FILE* err_ = std::tmpfile();
  std::optional<std::string> old_filter_ = platform::get_env("NUVEK_LOG");
  std::optional<std::string> old_colour_ = platform::get_env("NO_COLOR");
};

TEST_F(GlibLog, MessagesReachTheFileUnderTheirDomainThroughTheFilter) {
  start("Nuvek-Test=info,GLib-GObject=warn,g_log=warn,g_printerr=warn");
  emit_messages();
  const std::string lines =
      stamp + "  WARN Nuvek-Test: disk full\n" + stamp + "  INFO Nuvek-Test: a message\n" + stamp +
      " ERROR Nuvek-Test: structured 1\n" + stamp + "  WARN g_log: no domain\n" + stamp +
      " ERROR GLib-GObject: g_object_unref: assertion 'G_IS_OBJECT "
      "(object)' failed\n" +
      stamp + "  INFO Nuvek-Test: from a thread\n" + stamp +
      "  WARN g_printerr: printed on stderr\n";
  EXPECT_EQ(file(), lines);
  EXPECT_EQ(console(), lines);
}

// The file default passes only nuvek_lib, so every GLib line is left out and only the start-up
// line remains.
TEST_F(GlibLog, DefaultFilterLeavesTheLibrariesOut) {
  start(std::nullopt);
  emit_messages();
  const std::string start_line =
      stamp + "  INFO nuvek_lib: 文件日志已启用 path=" + (data_.data() / "logs").string() + "\n";
  EXPECT_EQ(file(), start_line);
  EXPECT_EQ(console(), start_line);
}

TEST_F(GlibLog, FatalErrorIsInTheFileBeforeTheProcessEnds) {
  // Let in by the filter it is logged; left out it still reaches standard error.
  EXPECT_DEATH(
      {
        start("Nuvek-Test=warn");
        g_log("Nuvek-Test", G_LOG_LEVEL_ERROR, "out of %s", "luck");
      },
      "");
  // The death statement runs in a child process; the file it wrote outlives it and is read here.
  EXPECT_EQ(file(), stamp + " ERROR Nuvek-Test: out of luck\n");
  // The child first removes the logs folder; with no rule for Nuvek-Test nothing reaches the file,
  // yet GLib's text still appears on standard error.
  EXPECT_DEATH(
      {
        fs::remove_all(data_.data() / "logs");
        start(std::nullopt);
        g_log("Nuvek-Test", G_LOG_LEVEL_ERROR, "out of %s", "luck");
      },
      "Nuvek-Test.*out of luck");
}

}  // namespace
}  // namespace nuvek
