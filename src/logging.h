#pragma once
// Process-wide logging: levels, targets, one `target=level` filter, a console output and a daily
// rolling file fed by one writer thread through a bounded queue.
//
//   if (log::enabled(log::Level::debug, "nuvek_lib::server::fund")) ...   // cheap pre-check
//   log::write(log::Level::info, "nuvek_lib::server::fund", "search_fund duration: 1.5s");
//   log::write(log::Level::warn, "nuvek_lib::x", "", {{"code", code}, {"n", count}});
//   log::timing("sell_simulation_holding", ms);   // nuvek_timing INFO op="..." ms=...
//
// Before init() and after shutdown() nothing is written anywhere. Emitting never blocks on the
// file and never fails visibly: a line that finds the queue full is dropped.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "result.h"

namespace nuvek::log {

enum class Level { trace, debug, info, warn, error };

// A field value written verbatim, without quotes (for example a path in display form).
struct Display {
  std::string_view text;
};

// One named field of an event. Texts are written quoted with backslash escapes, Display values
// verbatim, numbers and truth values plainly. Views must outlive the write() call only.
struct Field {
  enum class Kind { text, display, i64, u64, f64, boolean };

  Field(std::string_view n, std::string_view v) : name(n), kind(Kind::text), text(v) {}
  Field(std::string_view n, const char* v) : Field(n, std::string_view(v)) {}
  Field(std::string_view n, const std::string& v) : Field(n, std::string_view(v)) {}
  Field(std::string_view n, Display v) : name(n), kind(Kind::display), text(v.text) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T>) Field(std::string_view n, T v)
      : name(n), kind(Kind::i64), i64(v) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
      Field(std::string_view n, T v)
      : name(n), kind(Kind::u64), u64(v) {}
  Field(std::string_view n, double v) : name(n), kind(Kind::f64), f64(v) {}
  Field(std::string_view n, bool v) : name(n), kind(Kind::boolean), boolean(v) {}

  std::string_view name;
  Kind kind;
  std::string_view text;
  union {
    int64_t i64 = 0;
    uint64_t u64;
    double f64;
    bool boolean;
  };
};

// Whether an event of this level and target would be written; false when nothing is set up.
bool enabled(Level level, std::string_view target);

// Filters, formats and writes one event; an empty message writes only the fields.
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// A command timing: target "nuvek_timing", INFO, fields op (quoted) and ms.
void timing(std::string_view op, int64_t ms);

// ---- Set-up, for start-up and tests ----

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Options {
  Clock clock;              // empty: the system clock; stamps lines and dates the files
  std::FILE* err = stderr;  // console of file logging, and the fallback line
  std::FILE* out = stdout;  // console of the console-only fallback
  std::size_t queue_lines = 128'000;
};

enum class Installed { file, console, none };

struct Setup {
  Installed installed;
  std::string error;  // why file logging was not installed; empty with file logging
};

inline constexpr std::string_view file_filter = "nuvek_lib=debug";
inline constexpr std::string_view console_filter = "nuvek_lib=info,nuvek_timing=info,warn";
inline constexpr std::string_view filter_variable = "NUVEK_LOG";

// Creates <data_dir>/logs, deletes its regular files last written more than 7 days ago, opens
// the day's file nuvek.YYYY-MM-DD (UTC) and starts the writer thread, with the filter from
// NUVEK_LOG or file_filter. Any failure, data_dir's error included, writes one line on
// `err` and installs the console-only fallback on `out` instead. Never fails; a logger that is
// already installed stays as it is.
Setup init(const Result<std::filesystem::path>& data_dir, const Options& options = {});

// Waits until every line queued so far is in the file.
void flush();

// Flushes, stops the writer and uninstalls the logger; init() may then be called again.
void shutdown();

// Lines that found the queue full since init().
uint64_t dropped();

// ---- Building blocks, exposed for tests ----

// A parsed filter: comma-separated `target=level`, bare `level` (every other target) and bare
// `target` (all levels) directives; levels trace, debug, info, warn, error, off in any case.
// The longest matching target prefix decides; a target without a directive is off.
class Filter {
 public:
  static Result<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;
  // The lowest level that any directive lets through (5 when everything is off).
  int min_level() const { return min_level_; }

 private:
  struct Directive {
    std::string target;
    int level;
  };
  std::vector<Directive> directives_;  // longest target first
  int fallback_ = 5;                   // level for targets without a directive; 5 is off
  int min_level_ = 5;
};

// One line of the layout, ending with a line break; `colour` adds ANSI codes around the level,
// the target and the field names.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// "nuvek.YYYY-MM-DD" of the UTC date of `time`.
std::string file_name(std::chrono::system_clock::time_point time);

// Whether NO_COLOR turns the colours off: set to non-empty, valid UTF-8 text.
bool no_color(const char* value);

}  // namespace nuvek::log
