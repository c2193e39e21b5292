/*
 * Implements the process-wide logger: it parses filters, formats lines and carries them to a daily
 * file. One Logger at a time is published through the atomic g_logger. init builds it either with
 * a FileWriter or as console-only, and shutdown swaps it out and parks it in g_retired instead of
 * deleting it. write first checks g_min_level, then the logger's Filter, and prints to the console
 * on the caller's thread. In file mode it also hands a plain copy to the FileWriter queue, whose
 * single thread appends batches to the file of the current UTC day. flush waits on counters that
 * this thread advances after each batch.
 */
#include "logging.h"

#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace nuvek::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using TimePoint = system_clock::time_point;

// One past error, the same value as Filter's default of 5. Since no Level reaches it, comparing a
// level against it rejects every event.
constexpr int off = 5;
// Each name is padded to five characters so that the target column lines up. The table is indexed
// by the Level's numeric value.
constexpr std::string_view level_names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view level_colours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                              "\x1b[31m"};
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

// Builds the text from strerror's message followed by the raw number in parentheses.
std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// Rejects overlong forms (lead bytes C0 and C1, and 3-byte forms below 0x800), surrogates, values
// above 0x10FFFF and truncated sequences. Example: E2 82 AC gives cp = 0x2 in the first step, 0x82
// in the second and 0x20AC in the third, which passes the range checks.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // n continuation bytes must follow index i, so fewer than n + 1 bytes left means the sequence
    // is cut short.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Only ASCII space, tab, newline and carriage return count as blanks.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

// Only ASCII upper-case letters in `s` are folded, and ranges::equal also requires equal lengths.
// The index returned equals the Level value, so "WARN" gives 3 and "off" gives 5.
std::optional<int> parse_level(std::string_view s) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i <= off; ++i) {
    if (std::ranges::equal(s, names[i], [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return i;
    }
  }
  return std::nullopt;
}

// Printable ASCII only. Commas and '=' are excluded because they separate directives and levels.
bool valid_target(std::string_view s) {
  return !s.empty() &&
         std::ranges::all_of(s, [](char c) { return c > ' ' && c < 0x7F && c != ',' && c != '='; });
}

void quote(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (auto c = static_cast<unsigned char>(ch); c < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The flush after every line makes console output appear at once even when the stream is buffered.
void put(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Appends queued lines to the day's file on its own thread; only this thread touches the file.
class FileWriter {
 public:
  // Takes ownership of an already opened file and the day it belongs to. Nothing drains the queue
  // until start() has run.
  FileWriter(fs::path dir, std::FILE* file, std::chrono::sys_days day, Clock clock,
             std::size_t capacity)
      : dir_(std::move(dir)),
        file_(file),
        day_(day),
        clock_(std::move(clock)),
        capacity_(capacity) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // stop(nullopt) waits without limit until the thread has drained the queue and been joined. It
  // returns at once when start never ran.
  ~FileWriter() {
    stop(std::nullopt);
    if (file_) std::fclose(file_);  // the thread closes it when it ran
  }

  // std::thread throws std::system_error when no thread can be created. That becomes a failed
  // Status carrying the OS error text.
  Status start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return fail(os_error(e.code().value()));
    }
    return {};
  }

  // Never waits for the writer: a full queue drops the line.
  void push(std::string line) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      // The capacity counts only lines not yet taken by the writer. The queue empties again as
      // soon as the writer swaps it out, even while that batch is still being written.
      if (queue_.size() >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue_.push_back(std::move(line));
      ++pushed_;
      // A notify is needed only when the writer is waiting. This saves a notify per line while it
      // is busy, and the notify happens after the lock is released.
      wake = idle_;
    }
    if (wake) wake_.notify_one();
  }

  // Waits for the count pushed at this moment only. Example: with pushed_ = 10 and written_ = 7,
  // it waits until batches bring written_ to 10, or until the writer has finished. Lines pushed
  // later are not waited for.
  void flush() {
    std::unique_lock lock(mutex_);
    auto target = pushed_;
    done_.wait(lock, [&] { return written_ >= target || finished_; });
  }

  // Lets the writer write what is queued and end; false when it has not ended within `wait`.
  bool stop(std::optional<std::chrono::milliseconds> wait) {
    if (!thread_.joinable()) return true;
    {
      std::unique_lock lock(mutex_);
      stop_ = true;
      wake_.notify_one();
      auto ended = [&] { return finished_; };
      if (!wait) {
        done_.wait(lock, ended);
      } else if (!done_.wait_for(lock, *wait, ended)) {
        return false;
      }
    }
    thread_.join();
    return true;
  }

  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  // The wait ends only with stop_ set and an empty queue, so every queued line is written before
  // the thread exits. Writing happens outside the lock, so push never waits on file I/O.
  void run() {
    std::vector<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        idle_ = true;
        wake_.wait(lock, [&] { return !queue_.empty() || stop_; });
        idle_ = false;
        if (queue_.empty()) break;
        // The swap hands over the whole queue and gives queue_ the cleared storage of the previous
        // batch, so capacity is reused.
        batch.swap(queue_);
      }
      if (!file_) open(day_);  // retry a day's file that failed to open, once per batch
      for (const auto& line : batch) {
        // Each line goes to the file of the UTC date current when it is appended.
        auto day = std::chrono::floor<std::chrono::days>(clock_());
        // Crossing midnight UTC closes the old file and opens the new one. A failed open leaves
        // file_ null, and the lines are skipped until the next batch retries.
        if (day != day_) open(day);
        if (file_) std::fwrite(line.data(), 1, line.size(), file_);
      }
      if (file_) std::fflush(file_);
      {
        std::lock_guard lock(mutex_);
        // Skipped lines are counted too, so flush never waits on lines that could not be written.
        written_ += batch.size();
      }
      done_.notify_all();
      batch.clear();
    }
    // file_ is closed and nulled here so the destructor does not close it a second time.
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    // Set under the lock so that flush and stop, which test it in their wait predicates, cannot
    // miss the notify.
    finished_ = true;
    done_.notify_all();
  }

  void open(std::chrono::sys_days day) {
    if (file_) std::fclose(file_);
    // day_ moves forward even when the open fails. The retry then happens once per batch rather
    // than once per line.
    day_ = day;
    file_ = platform::open_for_append(dir_ / file_name(day));
  }

  const fs::path dir_;
  std::FILE* file_;
  std::chrono::sys_days day_;
  const Clock clock_;
  const std::size_t capacity_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::string> queue_;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  bool idle_ = false;
  bool stop_ = false;
  bool finished_ = false;
  std::atomic<uint64_t> dropped_{0};
};

struct Logger {
  Filter filter;
  bool colour;
  std::FILE* console;
  Clock clock;
  std::unique_ptr<FileWriter> file;  // null on the console-only fallback

  // All copies share one timestamp. The file always receives the plain form; the console gets the
  // coloured form when colour is on.
  void write(Level level, std::string_view target, std::string_view message,
             std::initializer_list<Field> fields) {
    auto now = clock();
    if (!file) {
      put(console, format_line(now, level, target, message, fields, colour));
      return;
    }
    auto plain = format_line(now, level, target, message, fields, false);
    put(console, colour ? format_line(now, level, target, message, fields, true) : plain);
    file->push(std::move(plain));
  }
};

// The lowest level any installed directive lets through: one relaxed load rejects most events,
// and every event while nothing is installed.
std::atomic<int> g_min_level{off};
// Published by the compare-exchange in install. The acquire loads in the readers therefore see a
// fully built Logger.
std::atomic<Logger*> g_logger{nullptr};

// Loggers taken down by shutdown(). Another thread may still be inside one of them, so they are
// kept (reachable, idle) rather than freed.
std::mutex g_retired_mutex;
// Allocated and never freed, so the list and the loggers it holds outlive static destruction.
std::vector<Logger*>* g_retired = new std::vector<Logger*>;

// Succeeds only while no logger is installed. On success ownership moves to g_logger; on failure
// the unique_ptr still owns the logger. g_min_level is raised from off only after the pointer is
// published.
bool install(std::unique_ptr<Logger>& logger) {
  Logger* none = nullptr;
  if (!g_logger.compare_exchange_strong(none, logger.get(), std::memory_order_acq_rel)) {
    return false;
  }
  g_min_level.store(logger->filter.min_level(), std::memory_order_release);
  (void)logger.release();
  return true;
}

void retire(Logger* logger) {
  std::lock_guard lock(g_retired_mutex);
  g_retired->push_back(logger);
}

// An unset or unparsable NUVEK_LOG quietly falls back. The fallback result is dereferenced
// unchecked, so it must be a valid filter text.
Filter filter_or(std::string_view fallback) {
  if (auto text = platform::get_env(std::string(filter_variable).c_str())) {
    if (auto filter = Filter::parse(*text)) return *filter;
  }
  return *Filter::parse(fallback);
}

// 604800 seconds is 7 days. Errors while iterating or reading a file's time stop the walk and
// fail, while deletion failures are ignored. Example: a file written 8 days ago is removed; one
// written exactly 7 days ago stays.
Status clean_up(const fs::path& dir, TimePoint now) {
  using Ticks = platform::FileTicks;
  constexpr Ticks max_age = std::chrono::seconds(604'800);
  auto failed = [](std::error_code ec) {
    return fail("清理过期日志失败: " + os_error(ec.value()));
  };
  const Ticks now_ticks = std::chrono::duration_cast<Ticks>(now.time_since_epoch());
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code unreadable;
    const bool regular = it->is_regular_file(unreadable);
    // A dangling link names no file; an entry whose kind cannot be read ends the clean-up.
    if (unreadable && unreadable != std::errc::no_such_file_or_directory) {
      ec = unreadable;
      break;
    }
    if (!regular) continue;  // folders, dangling links and the like
    platform::FileTicks written;
    // A nonzero return is treated as failure, with errno holding the cause.
    if (platform::last_write_time(it->path(), written) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (now_ticks - written > max_age) {
      std::error_code ignored;  // a file that cannot be deleted simply stays
      fs::remove(it->path(), ignored);
    }
  }
  if (ec) return failed(ec);
  return {};
}

// The steps run in order: directory, clean-up, day's file, writer thread, then install. Any
// failure before install leaves global state untouched, and the unique_ptr's destructor closes the
// file.
Status install_file_logging(const Result<fs::path>& data_dir, const Options& options,
                            const Clock& clock) {
  if (!data_dir) return fail(data_dir.error());
  const fs::path logs = *data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  std::error_code unknown;
  // A creation error is tolerated when the path is a directory anyway.
  if (ec && !fs::is_directory(logs, unknown)) {
    return fail("创建日志目录失败 " + platform::utf8(logs) + ": " + os_error(ec.value()));
  }
  if (fs::is_directory(logs, ec)) {
    if (auto cleaned = clean_up(logs, clock()); !cleaned) return cleaned;
  }

  const auto now = clock();
  // The file name and the day handed to the writer come from the same `now`. The writer therefore
  // reopens only when the date actually changes.
  std::FILE* file = platform::open_for_append(logs / file_name(now));
  if (!file) return fail(os_error(errno));
  auto writer = std::make_unique<FileWriter>(logs, file, std::chrono::floor<std::chrono::days>(now),
                                             clock, options.queue_lines);
  if (auto started = writer->start(); !started) return started;

  auto logger =
      std::make_unique<Logger>(Logger{filter_or(file_filter), !no_color(std::getenv("NO_COLOR")),
                                      options.err, clock, std::move(writer)});
  if (!install(logger)) {
    // Destroying a logger whose thread has not ended would block in ~FileWriter's unbounded stop.
    // A logger that does not stop within a second is kept in g_retired instead.
    if (!logger->file->stop(std::chrono::seconds(1))) retire(logger.release());
    return fail("logger 已初始化，无法重复注册");
  }
  // This goes through the public write, so whether the line appears depends on the filter just
  // installed.
  write(Level::info, "nuvek_lib", "文件日志已启用", {{"path", Display{platform::utf8(logs)}}});
  return {};
}

}  // namespace

// Example: "nuvek_lib=debug, warn" yields a directive nuvek_lib at level 1 and a fallback of 3, so
// min_level_ is 1. A bare target gets level 0, which lets every level through. A bare word is
// tried as a level first, so "info" is never a target.
Result<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  bool any = false;
  for (std::size_t start = 0; start <= text.size();) {
    // min maps npos to the end of the text, so the last item is read. start then becomes size + 1,
    // which ends the loop.
    auto comma = std::min(text.find(',', start), text.size());
    auto item = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    any = true;
    auto invalid = [&] { return fail(fmt::format("invalid log filter directive: {}", item)); };
    std::string_view target = item;
    int level = 0;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      target = trim(item.substr(0, eq));
      auto parsed = parse_level(trim(item.substr(eq + 1)));
      if (!parsed || !valid_target(target)) return invalid();
      level = *parsed;
    } else if (auto bare = parse_level(item)) {
      filter.fallback_ = *bare;
      continue;
    } else if (!valid_target(item)) {
      return invalid();
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::ranges::find(filter.directives_, target, &Directive::target);
    if (same != filter.directives_.end()) {
      same->level = level;
    } else {
      filter.directives_.push_back({std::string(target), level});
    }
  }
  if (!any) return fail("empty log filter");
  // Longest target first means the first starts_with match in enabled() is the longest prefix.
  // stable_sort keeps input order among targets of equal length.
  std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  filter.min_level_ = filter.fallback_;
  for (const auto& d : filter.directives_)
    filter.min_level_ = std::min(filter.min_level_, d.level);
  return filter;
}

// Matching is a plain string prefix, so directive "nuvek_lib" also covers "nuvek_library". Example
// with "nuvek_lib=info,warn": debug (1) is below min_level_ 2 and is rejected at once.
bool Filter::enabled(Level level, std::string_view target) const {
  const int l = static_cast<int>(level);
  if (l < min_level_) return false;
  for (const auto& d : directives_) {
    if (target.starts_with(d.target)) return l >= d.level;
  }
  return l >= fallback_;
}

// The layout is a UTC timestamp with microseconds, the padded level, the target, ": ", the
// message, then space-separated name=value fields. With an empty message the fields start right
// after ": ", as in timing's lines.
std::string format_line(TimePoint time, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields,
                        bool colour) {
  using namespace std::chrono;
  std::string out;
  out.reserve(64 + target.size() + message.size() + fields.size() * 24);
  auto it = std::back_inserter(out);

  // Flooring to microseconds first makes the subseconds exactly six digits. floor also keeps times
  // before the epoch on the correct day.
  const auto us = floor<microseconds>(time);
  const auto day = floor<days>(us);
  const year_month_day ymd{day};
  const hh_mm_ss hms{us - day};
  fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                 hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                 hms.subseconds().count());

  const auto l = static_cast<std::size_t>(level);
  if (colour) out += level_colours[l];
  out += level_names[l];
  if (colour) out += reset;
  out += ' ';
  if (colour) out += dim;
  out += target;
  if (colour) out += reset;
  out += ": ";

  bool first = message.empty();
  out += message;
  for (const Field& f : fields) {
    if (!first) out += ' ';
    first = false;
    if (colour) out += italic;
    out += f.name;
    if (colour) out += reset;
    out += '=';
    switch (f.kind) {
      case Field::Kind::text:
        quote(out, f.text);
        break;
      case Field::Kind::display:
        out += f.text;
        break;
      case Field::Kind::i64:
        fmt::format_to(it, "{}", f.i64);
        break;
      case Field::Kind::u64:
        fmt::format_to(it, "{}", f.u64);
        break;
      case Field::Kind::f64:
        fmt::format_to(it, "{}", f.f64);
        break;
      case Field::Kind::boolean:
        out += f.boolean ? "true" : "false";
        break;
    }
  }
  out += '\n';
  return out;
}

std::string file_name(TimePoint time) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(time)};
  return fmt::format("nuvek.{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// An empty NO_COLOR or one holding invalid UTF-8 keeps the colours on.
bool no_color(const char* value) {
  return value && *value && valid_utf8(value);
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < g_min_level.load(std::memory_order_relaxed)) return false;
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->filter.enabled(level, target);
}

// The loaded logger may be one that shutdown swaps out a moment later. Retired loggers are never
// freed, so the call still touches live memory.
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (static_cast<int>(level) < g_min_level.load(std::memory_order_relaxed)) return;
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger && logger->filter.enabled(level, target)) {
    logger->write(level, target, message, fields);
  }
}

void timing(std::string_view op, int64_t ms) {
  write(Level::info, "nuvek_timing", "", {{"op", op}, {"ms", ms}});
}

// An empty options.clock means system_clock::now. When a logger is already installed, both
// installs fail and Installed::none is returned with the file error.
Setup init(const Result<std::filesystem::path>& data_dir, const Options& options) {
  const Clock clock = options.clock ? options.clock : Clock(&system_clock::now);
  auto file = install_file_logging(data_dir, options, clock);
  if (file) return {Installed::file, {}};

  put(options.err, "文件日志初始化失败（" + file.error() + "），回退为仅控制台日志\n");
  auto logger = std::make_unique<Logger>(Logger{
      filter_or(console_filter), !no_color(std::getenv("NO_COLOR")), options.out, clock, nullptr});
  if (!install(logger)) return {Installed::none, file.error()};
  return {Installed::console, file.error()};
}

// Only file mode waits. In console mode lines are already flushed by put.
void flush() {
  if (Logger* logger = g_logger.load(std::memory_order_acquire); logger && logger->file) {
    logger->file->flush();
  }
}

// Setting off first makes new events fail the cheap check before the pointer is swapped. stop then
// drains the queue without limit, and the logger is retired rather than deleted.
void shutdown() {
  g_min_level.store(off, std::memory_order_relaxed);
  Logger* logger = g_logger.exchange(nullptr, std::memory_order_acq_rel);
  if (!logger) return;
  if (logger->file) logger->file->stop(std::nullopt);
  retire(logger);
}

// Returns 0 before init and in console mode. The count belongs to the installed FileWriter, so
// each init starts again from 0.
uint64_t dropped() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->file ? logger->file->dropped() : 0;
}

}  // namespace nuvek::log
