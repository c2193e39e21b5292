#pragma once
// Whole-file reading and writing with the stores' error texts.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace nuvek::model {

// The path as error texts show it.
std::string display(const std::filesystem::path& p);

// The system's reason for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error(int err);

// "failed to create {dir}: {err}"; an existing folder is no error.
Status create_dir_all(const std::filesystem::path& dir);

// The whole file, any bytes: "failed to read {path}: {err}".
Result<std::string> read_file(const std::filesystem::path& file);

// The whole file as UTF-8 text: "failed to read {path}: {err}".
Result<std::string> read_text_file(const std::filesystem::path& file);

// How a write through a temporary file failed, and the errno: creating the temporary file,
// writing or flushing it, or putting it in place (rename, or link with EEXIST when the name is
// taken).
struct WriteFailure {
  enum Step { create, write, publish } step;
  int err;
};

enum class Publish { replace, only_new };

// The one way every writer puts a whole file in place: the bytes go to a fresh temporary file
// next to `file` ("{file}.tmp-…", with exactly `mode` when given), flushed to disk, which is then
// renamed over `file` (or linked there only when nothing has that name) and the folder synced.
// On failure the old file is as it was and no temporary file stays.
std::optional<WriteFailure> write_through_temporary(const std::filesystem::path& file,
                                                    std::string_view bytes, Publish publish,
                                                    std::optional<mode_t> mode = std::nullopt);

// Writes the whole text through a temporary file in the same folder, flushed to disk and then
// renamed over `file`, so that a failed write leaves the old file as it was.
// "failed to create {path}: {err}" when the file cannot be opened, "failed to write {path}: {err}"
// when writing, flushing or renaming fails.
Status write_text_file(const std::filesystem::path& file, std::string_view text);

// Like write_text_file, but only when nothing exists at `file` yet: false, with nothing written,
// when something does. The file appears complete or not at all.
Result<bool> write_new_text_file(const std::filesystem::path& file, std::string_view text);

// Whether anything exists at `p` (its metadata can be read).
bool path_exists(const std::filesystem::path& p);

// Removes the temporary files of writes to `dir`'s JSON files ("*.json.tmp-…") last written more
// than a minute ago: leftovers of a process that ended mid-write. Failures are passed over.
void remove_stale_temporaries(const std::filesystem::path& dir);

}  // namespace nuvek::model
