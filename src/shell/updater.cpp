/*
 * Fetches a release manifest over HTTPS, decides whether it offers a newer build for this
 * platform, and installs that build over the executable once its minisign signature verifies.
 * check_for_update parses the current version first, reads the manifest through the Describe
 * mappings below and compares versions. download_and_install_update takes the resulting Update,
 * verifies the downloaded bytes with verify_update_signature and only then calls
 * install_executable. running_executable supplies the usual target path, and update_json the
 * page's view of an Update.
 */
#include "shell/updater.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "json/record.h"
#include "model/files.h"
#include "server/http.h"
#include "shell/update_signature.h"

namespace nuvek::shell {

struct PlatformRelease {
  std::string url;
  std::string signature;
};

// One optional member per platform we build for; any other key is read over.
struct ReleasePlatforms {
  // check_for_update treats an empty member for this build's architecture as an error, not as no
  // update.
  std::optional<PlatformRelease> linux_x86_64;
  std::optional<PlatformRelease> linux_aarch64;
};

struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  ReleasePlatforms platforms;
};

struct UpdateView {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
};

}  // namespace nuvek::shell

namespace nuvek::json {

// Describe maps JSON member names to fields: the manifest uses hyphenated platform keys and
// snake_case pub_date, while UpdateView writes camelCase for the page.
template <>
struct Describe<shell::PlatformRelease> {
  static constexpr std::string_view name = "PlatformRelease";
  static constexpr auto fields =
      std::make_tuple(field("url", &shell::PlatformRelease::url),
                      field("signature", &shell::PlatformRelease::signature));
};

template <>
struct Describe<shell::ReleasePlatforms> {
  static constexpr std::string_view name = "ReleasePlatforms";
  static constexpr auto fields =
      std::make_tuple(field("linux-x86_64", &shell::ReleasePlatforms::linux_x86_64),
                      field("linux-aarch64", &shell::ReleasePlatforms::linux_aarch64));
};

template <>
struct Describe<shell::ReleaseManifest> {
  static constexpr std::string_view name = "ReleaseManifest";
  // Only notes and pub_date are declared with defaulted, matching the manifest rule that these two
  // may be left out.
  static constexpr auto fields =
      std::make_tuple(field("version", &shell::ReleaseManifest::version),
                      defaulted("notes", &shell::ReleaseManifest::notes),
                      defaulted("pub_date", &shell::ReleaseManifest::pub_date),
                      field("platforms", &shell::ReleaseManifest::platforms));
};

template <>
struct Describe<shell::UpdateView> {
  static constexpr std::string_view name = "UpdateView";
  static constexpr auto fields = std::make_tuple(
      field("version", &shell::UpdateView::version),
      field("currentVersion", &shell::UpdateView::current_version),
      field("notes", &shell::UpdateView::notes), field("pubDate", &shell::UpdateView::pub_date));
};

}  // namespace nuvek::json

namespace nuvek::shell {
namespace {

// Picks the member by the build's architecture: aarch64 builds read linux-aarch64, all others
// linux-x86_64.
const std::optional<PlatformRelease>& this_platform(const ReleasePlatforms& platforms) {
#if defined(__aarch64__)
  return platforms.linux_aarch64;
#else
  return platforms.linux_x86_64;
#endif
}

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const char* end = rest.data() + rest.size();
    auto [p, ec] = std::from_chars(rest.data(), end, *parts[i]);
    const bool last = i == 2;
    // Each part must be at least one digit and fit in uint64_t; the first two must be followed by
    // '.' and the last must reach the end. '1.2.3' gives {1,2,3}; '1.2' fails because the second
    // part hits the end, '1.2.3-rc' because text follows the patch, '+1.2.3' because from_chars
    // takes no sign.
    if (ec != std::errc() || p == rest.data() || (last ? p != end : (p == end || *p != '.'))) {
      return fail("invalid update version `" + std::string(text) + "`: expected major.minor.patch");
    }
    rest.remove_prefix(static_cast<std::size_t>(p - rest.data()) + (last ? 0 : 1));
  }
  return v;
}

asio::awaitable<Result<std::optional<Update>>> check_for_update(UpdateSettings settings) {
  if (settings.endpoint.empty()) co_return fail("the updater has no endpoint configured");
  // The running version is parsed before any request, so a bad setting fails without touching the
  // network.
  Result<Version> current = parse_version(settings.current_version);
  if (!current) co_return fail(std::move(current.error()));

  server::HttpRequest request;
  request.url = settings.endpoint;
  request.ca_file = settings.ca_file;
  Result<server::HttpResponse> response = co_await server::http_request(std::move(request));
  if (!response) co_return fail("cannot fetch the update manifest: " + response.error());
  // 204 and 404 both mean nothing is offered and end with an empty optional rather than an error;
  // other non-2xx codes fail.
  if (response->status == 204 || response->status == 404) co_return std::optional<Update>();
  if (response->status < 200 || response->status > 299) {
    co_return fail("the update manifest request failed with HTTP " +
                   server::status_text(response->status));
  }
  if (response->body_error) {
    co_return fail("cannot read the update manifest: " + *response->body_error);
  }

  ReleaseManifest manifest;
  std::string error;
  if (!json::read_text(response->body, manifest, error)) {
    co_return fail("invalid update manifest: " + error);
  }
  Result<Version> offered = parse_version(manifest.version);
  if (!offered) co_return fail(std::move(offered.error()));
  // Version's defaulted <=> compares major, then minor, then patch: offered 0.2.0 beats current
  // 0.1.99, while an equal version is no update.
  if (*offered <= *current) co_return std::optional<Update>();

  const auto& release = this_platform(manifest.platforms);
  // A newer release without this build's entry is reported as an error rather than passed over as
  // no update.
  if (!release) {
    co_return fail("the update manifest has no build for " + std::string(kUpdatePlatform));
  }
  Update update{.version = std::move(manifest.version),
                .notes = std::move(manifest.notes),
                .pub_date = std::move(manifest.pub_date),
                .url = release->url,
                .signature = release->signature};
  co_return std::optional<Update>(std::move(update));
}

asio::awaitable<Status> download_and_install_update(UpdateSettings settings, Update update,
                                                    std::filesystem::path target) {
  // Our HTTP client refuses anything else too, but the manifest must not even try.
  if (!update.url.starts_with("https://")) {
    co_return fail("the update's download address is not https: " + update.url);
  }
  server::HttpRequest request;
  request.url = update.url;
  request.ca_file = settings.ca_file;
  Result<server::HttpResponse> response = co_await server::http_request(std::move(request));
  if (!response) co_return fail("cannot download the update: " + response.error());
  if (response->status < 200 || response->status > 299) {
    co_return fail("the update download failed with HTTP " + server::status_text(response->status));
  }
  if (response->body_error) {
    co_return fail("the update download is incomplete: " + *response->body_error);
  }
  // Nothing touches the installed executable before the signature holds.
  Status verified = verify_update_signature(settings.public_key, response->body, update.signature);
  if (!verified) co_return fail("the update was rejected: " + verified.error());
  // The body is handed on only after verification, so the bytes installed are exactly the bytes
  // verified.
  co_return install_executable(target, response->body);
}

Status install_executable(const std::filesystem::path& target, std::string_view bytes) {
  const auto failed = [&](std::string_view why) {
    return fail("cannot install the update at " + target.string() + ": " + std::string(why));
  };
  std::error_code ec;
  // Replace the file a link points to, not the link.
  const std::filesystem::path file = std::filesystem::canonical(target, ec);
  // canonical also fails when target does not exist, so nothing is ever created at a missing path.
  if (ec) return failed(ec.message());
  struct stat old {};
  if (::stat(file.c_str(), &old) != 0) return failed(system_error_text(errno));
  if (!S_ISREG(old.st_mode)) return failed("not a regular file");

  // The temporary file lies in the same folder, so that the rename cannot cross file systems.
  if (auto written = model::write_through_temporary(file, bytes, model::Publish::replace,
                                                    old.st_mode & 07777)) {
    // When write_through_temporary yields a value, its errno-style err becomes the message; the
    // new file gets the old permission bits, including setuid, setgid and sticky (07777).
    return failed(system_error_text(written->err));
  }
  return {};
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  // /proc/self/exe exists on Linux; the link's target is taken as text so that its suffix can be
  // stripped.
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return fail("cannot find the running executable: " + ec.message());
  // Once replaced (by an earlier install), the link names the old image as "… (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path);
}

std::string update_json(const std::optional<Update>& update, std::string_view current_version) {
  if (!update) return "null";
  // current_version comes from the caller, not from the Update, which does not hold it.
  const UpdateView view{.version = update->version,
                        .current_version = std::string(current_version),
                        .notes = update->notes,
                        .pub_date = update->pub_date};
  return json::write_compact(view);
}

}  // namespace nuvek::shell
