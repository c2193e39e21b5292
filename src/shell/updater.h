#pragma once
// The updater: asks the update endpoint for the latest release and replaces the executable with a
// newer one once its signature verifies.
//
// The endpoint answers 204 (or 404) when there is nothing to offer, else a manifest:
//   {"version": "0.1.17", "notes": "...", "pub_date": "2026-12-15T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://host/nuvek-0.1.17",
//                                   "signature": "<text of the minisign .minisig file>"}}}
// "notes" and "pub_date" may be left out; platforms other than this build's are read over.
#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace nuvek::shell {
namespace asio = boost::asio;

// This build's key in the manifest's "platforms".
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-unknown";
#endif

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "major.minor.patch", each part decimal digits.
Result<Version> parse_version(std::string_view text);

struct UpdateSettings {
  std::string endpoint;         // https://{service host}/release/latest.json
  std::string public_key;       // base64 of a minisign public-key file
  std::string current_version;  // the running application's
  std::string ca_file;          // extra trusted CA bundle (PEM); empty: system store only
};

// A release newer than the running one, for this platform.
struct Update {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // https only
  std::string signature;  // minisign signature file of the download
};

// The newer release the endpoint offers, or nothing when it offers none (204, 404, the same or an
// older version).
asio::awaitable<Result<std::optional<Update>>> check_for_update(UpdateSettings settings);

// Downloads `update`, verifies its signature with the settings' key, and only then installs it
// over `target` (see install_executable). Any failure leaves `target` as it was.
asio::awaitable<Status> download_and_install_update(UpdateSettings settings, Update update,
                                                    std::filesystem::path target);

// Replaces `target` atomically with an executable holding `bytes` and the old file's mode: written
// to a new file in the same folder, flushed, then renamed over it. A process running `target`
// keeps running its old image.
Status install_executable(const std::filesystem::path& target, std::string_view bytes);

// The file the running process was started from.
Result<std::filesystem::path> running_executable();

// What the page learns of an update: {"version", "currentVersion", "notes", "pubDate"}; "null"
// without one.
std::string update_json(const std::optional<Update>& update, std::string_view current_version);

}  // namespace nuvek::shell
