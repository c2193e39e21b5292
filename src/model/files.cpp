/*
 * Moves whole files in and out of the stores with uniform error texts. read_file sizes its buffer
 * from the file and reads to the end, and read_text_file adds a UTF-8 check. Every write goes
 * through write_through_temporary: the bytes go to a uniquely named temporary file, which is
 * synced and then renamed or linked into place. A WriteFailure naming the failed step is turned
 * into error text by write_text_file and write_new_text_file.
 */
#include "model/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "json/buffer_pool.h"
#include "json/utf8.h"
#include "platform/platform.h"

namespace nuvek::model {

std::string display(const std::filesystem::path& p) {
  return platform::utf8(p);
}

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Status create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::error_code unknown;
  // A failure is reported only when no folder exists afterwards, so a folder made meanwhile by
  // another process counts as success; anything else at that path reports the original error.
  if (ec && !std::filesystem::is_directory(dir, unknown)) {
    return fail("failed to create " + display(dir) + ": " + os_error(ec.value()));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  auto failed = [&](std::string reason) {
    return fail("failed to read " + display(file) + ": " + reason);
  };
  int fd = platform::open_for_reading(file);
  if (fd < 0) return failed(os_error(errno));
  std::string text;
  long long size = platform::regular_file_size(fd);
  // A negative size without EISDIR only leaves the buffer unsized; the loop below still reads the
  // file to its end.
  if (size < 0 && errno == EISDIR) {
    platform::close_file(fd);
    return failed(os_error(EISDIR));
  }
  // One byte more, so that the read that finds the end needs no room of its own.
  if (size > 0) text = json::take_buffer(static_cast<std::size_t>(size) + 1);
  char buf[65536];
  for (;;) {
    long long n = platform::read_some(fd, buf, sizeof buf);
    if (n < 0) {
      // errno is saved before close_file, which may overwrite it.
      int err = errno;
      platform::close_file(fd);
      return failed(os_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  platform::close_file(fd);
  return text;
}

Result<std::string> read_text_file(const std::filesystem::path& file) {
  Result<std::string> text = read_file(file);
  // A read error passes through unchanged; only text that was actually read is checked.
  if (text && !json::is_valid_utf8(*text)) {
    return fail("failed to read " + display(file) + ": stream did not contain valid UTF-8");
  }
  return text;
}

namespace {

// Makes a rename or link in the folder of `file` durable; the new name is in place whatever this
// finds, so a failure here changes no answer.
void sync_parent(const std::filesystem::path& file) {
  const auto dir = file.parent_path();
  platform::sync_directory(dir.empty() ? std::filesystem::path(".") : dir);
}

}  // namespace

std::optional<WriteFailure> write_through_temporary(const std::filesystem::path& file,
                                                    std::string_view bytes, Publish publish,
                                                    std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path tmp = file;
  // The process id, the clock tick and the per-process counter together keep names apart across
  // processes and across threads of this one, e.g. data.json.tmp-4120-98765-3.
  tmp += ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++);
  int fd = platform::create_new_file(tmp);
  if (fd < 0) return WriteFailure{WriteFailure::create, errno};
  auto abandon = [&](WriteFailure::Step step, int err) {
    if (fd >= 0) platform::close_file(fd);
    platform::remove_file(tmp);
    return WriteFailure{step, err};
  };
  // write_some may write less than it was asked to, so the loop drops what was written and retries
  // until nothing is left.
  for (std::string_view left = bytes; !left.empty();) {
    long long n = platform::write_some(fd, left.data(), left.size());
    if (n < 0) return abandon(WriteFailure::write, errno);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (mode && platform::set_file_mode(fd, *mode) != 0) {
    return abandon(WriteFailure::write, errno);
  }
  if (platform::sync_file(fd) != 0) return abandon(WriteFailure::write, errno);
  int closed = platform::close_file(fd);
  // fd is cleared before the close result is checked, so abandon does not close it a second time.
  fd = -1;
  if (closed != 0) return abandon(WriteFailure::write, errno);
  if (publish == Publish::replace) {
    if (platform::replace_file(tmp, file) != 0) return abandon(WriteFailure::publish, errno);
  } else if (platform::move_to_new_name(tmp, file) != 0) {
    // Never over an existing name, so two creators can never replace each other's file.
    return abandon(WriteFailure::publish, errno);
  }
  sync_parent(file);
  return std::nullopt;
}

Status write_text_file(const std::filesystem::path& file, std::string_view text) {
  auto failed = write_through_temporary(file, text, Publish::replace);
  if (!failed) return {};
  const char* what =
      failed->step == WriteFailure::create ? "failed to create " : "failed to write ";
  return fail(what + display(file) + ": " + os_error(failed->err));
}

Result<bool> write_new_text_file(const std::filesystem::path& file, std::string_view text) {
  auto failed = write_through_temporary(file, text, Publish::only_new);
  if (!failed) return true;
  if (failed->step == WriteFailure::publish && failed->err == EEXIST) return false;
  // Unlike write_text_file, a publish failure other than EEXIST is reported here as "failed to
  // create", and only the write step reads "failed to write".
  const char* what = failed->step == WriteFailure::write ? "failed to write " : "failed to create ";
  return fail(what + display(file) + ": " + os_error(failed->err));
}

bool path_exists(const std::filesystem::path& p) {
  return platform::exists(p);
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // A write under way keeps its temporary file far shorter than this.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  // An error opening or advancing the iterator ends the sweep silently. Subfolders are not
  // entered.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::utf8(it->path().filename()).find(".json.tmp-") == std::string::npos) continue;
    std::error_code skip;
    if (!it->is_regular_file(skip)) continue;
    auto written = it->last_write_time(skip);
    if (skip || written > cutoff) continue;
    fs::remove(it->path(), skip);
  }
}

}  // namespace nuvek::model
