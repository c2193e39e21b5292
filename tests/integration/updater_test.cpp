// The updater against a real HTTPS server: manifests, downloads signed here with libsodium in
// minisign form, and installs into a temporary folder.
#include "shell/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "https_server.h"
#include "run_task.h"

namespace nuvek::shell {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string base64(std::string_view bytes) {
  // sodium_base64_ENCODED_LEN counts one extra byte for the NUL that sodium_bin2base64 writes. For
  // example, 3 input bytes give 4 characters plus 1, so the string starts at 5 characters and ends
  // at 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A minisign key pair: the updater's key setting and .minisig files over any data.
class TestKey {
 public:
  // sodium_init returns 0 on first use and 1 if libsodium is already set up, so only a negative
  // value fails. Each TestKey gets a fresh random Ed25519 pair, which is why a second key made
  // with another id never verifies the first key's signatures.
  explicit TestKey(std::string key_id) : key_id_(std::move(key_id)) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
  }

  // Builds a minisign public key file: "Ed", the 8-byte key id and the 32-byte public key,
  // base64-encoded under an untrusted comment line. The updater's public_key setting is that whole
  // file text, base64-encoded a second time.
  std::string setting() const {
    const std::string key(reinterpret_cast<const char*>(public_key_), sizeof public_key_);
    return base64("untrusted comment: minisign public key\n" + base64("Ed" + key_id_ + key) + "\n");
  }

  // Makes a prehashed minisign signature. The data is hashed with BLAKE2b at its 64-byte maximum,
  // and the hash is signed under the "ED" tag. A second signature over the first signature plus
  // the trusted comment is appended, so the trusted comment cannot be altered without failing
  // verification.
  std::string sign(std::string_view data) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    const std::string signature =
        detached(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
    const std::string comment = "timestamp:1765800000\tfile:nuvek";
    return "untrusted comment: signature from minisign secret key\n" +
           base64("ED" + key_id_ + signature) + "\ntrusted comment: " + comment + "\n" +
           base64(detached(signature + comment)) + "\n";
  }

 private:
  // Ed25519 detached signatures are always crypto_sign_BYTES long and deterministic for the same
  // key and message, which lets tests compare a manifest's signature with a fresh sign() call.
  std::string detached(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
  }

  std::string key_id_;
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// JSON string literal of `text` (the signature's line breaks and tab need escapes).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The manifest has a single platforms entry, keyed by this build's kUpdatePlatform, so the updater
// finds its own build. The notes and pub_date are fixed values that
// ANewerVersionIsOfferedWithItsDetails checks.
std::string manifest(std::string_view version, std::string_view url, std::string_view signature) {
  return R"({"version":")" + std::string(version) +
         R"(","notes":"Faster charts","pub_date":"2026-12-15T08:00:00Z","platforms":{")" +
         std::string(kUpdatePlatform) + R"(":{"url":")" + std::string(url) + R"(","signature":)" +
         json_string(signature) + "}}}";
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so concurrent runs and separate tests
  // never share a folder. remove_all first clears anything a crashed earlier run left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nuvek-updater-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = dir_ / "nuvek";
    write_file(target_, kOldBytes);
    // 0751 is an unusual mode, so a check that the mode survives an install cannot pass by
    // accident through a default mode.
    fs::permissions(target_, fs::perms(0751));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // current_version 0.1.16 is one patch below the 0.1.17 that offer() publishes. ca_file lets the
  // client trust the test server's certificate.
  UpdateSettings settings() const {
    return {.endpoint = server_.origin() + "/release/latest.json",
            .public_key = key_.setting(),
            .current_version = "0.1.16",
            .ca_file = HttpsServer::ca_file()};
  }
  std::string download_url() const { return server_.origin() + "/download/nuvek-0.1.17"; }

  Result<std::optional<Update>> check() { return test::run_task(check_for_update(settings())); }
  Status install(Update update) {
    return test::run_task(download_and_install_update(settings(), std::move(update), target_));
  }
  // Offers version 0.1.17 at download_url(), signed by `signer`, and answers the download with
  // `download`.
  void offer(const TestKey& signer, Reply download, std::string url = {}) {
    if (url.empty()) url = download_url();
    server_.reply("GET", "/release/latest.json",
                  {.body = manifest("0.1.17", url, signer.sign(kNewBytes))});
    server_.reply("GET", "/download/nuvek-0.1.17", std::move(download));
  }
  // The names in the folder: a left-over temporary file would show here.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Checks the file's content, its mode and that the folder holds nothing but that file, so a
  // failed install may neither write to the target nor leave temporary files.
  void expect_old_file_untouched() const {
    EXPECT_EQ(read_file(target_), kOldBytes);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0751));
    EXPECT_EQ(folder(), std::vector<std::string>{"nuvek"});
  }

  // The explicit length 17 keeps the embedded NUL and the bytes after it: 1 for \x7f, 13 for the
  // text, 3 for \0\1\2.
  static inline const std::string kOldBytes = std::string(
      "\x7f"
      "ELF old build\0\1\2",
      17);
  // Fills 300000 bytes with i*7 % 251, a repeating pattern that is easy to regenerate. For
  // example, byte 36 is 252 % 251 = 1.
  static inline const std::string kNewBytes = [] {
    std::string data(300'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>(i * 7 % 251);
    return data;
  }();

  HttpsServer server_;
  TestKey key_{std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)};
  fs::path dir_;
  fs::path target_;
};

// Each part must compare as an integer: 9 < 10 holds for 0.1.9 and 0.1.10, although comparing the
// text would put "0.1.10" first.
TEST(UpdateVersion, ComparesEachPartAsANumber) {
  struct Case {
    std::string_view older, newer;
  };
  for (const Case& c : {Case{"0.1.9", "0.1.10"}, Case{"0.1.16", "0.2.0"}, Case{"0.9.9", "1.0.0"},
                        Case{"1.2.3", "1.2.4"}, Case{"0.10.0", "0.11.0"}}) {
    auto older = parse_version(c.older);
    auto newer = parse_version(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_LT(*older, *newer) << c.older << " < " << c.newer;
  }
  EXPECT_EQ(parse_version("0.1.16").value(), (Version{0, 1, 16}));
}

// Each text fails for its own reason: a missing or extra part, an empty part, a sign or prefix,
// trailing space, or a twenty-digit part. Every one must produce the same message that quotes the
// input.
TEST(UpdateVersion, RejectsTextThatIsNotThreeNumbers) {
  for (std::string_view text :
       {"", "1", "1.2", "1.2.3.4", "1.2.x", "1..3", ".1.2", "1.2.", "-1.2.3", "+1.2.3", "1.2.3 ",
        "v1.2.3", "99999999999999999999.0.0"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(),
              "invalid update version `" + std::string(text) + "`: expected major.minor.patch");
  }
}

TEST_F(UpdaterTest, OffersNoUpdateWithoutANewerVersion) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::string signature = key_.sign(kNewBytes);
  // 204 and 404 both mean "no update" rather than an error, and a manifest at or below 0.1.16 is
  // ignored.
  const Case cases[] = {
      {"204", {.status = 204}},
      {"404", {.status = 404}},
      {"same version", {.body = manifest("0.1.16", download_url(), signature)}},
      {"older version", {.body = manifest("0.1.9", download_url(), signature)}},
      {"older minor", {.body = manifest("0.0.99", download_url(), signature)}},
  };
  for (const auto& c : cases) {
    server_.reply("GET", "/release/latest.json", c.reply);
    auto update = check();
    ASSERT_TRUE(update) << c.name << ": " << update.error();
    EXPECT_FALSE(update->has_value()) << c.name;
  }
  // Exactly one request per case, all to the manifest, shows that checking never starts a
  // download.
  const auto received = server_.received();
  ASSERT_EQ(received.size(), std::size(cases));
  for (const auto& r : received)
    EXPECT_EQ(r.path, "/release/latest.json");
}

TEST_F(UpdaterTest, ANewerVersionIsOfferedWithItsDetails) {
  offer(key_, {.body = kNewBytes});
  auto update = check();
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(update->has_value());
  const Update& u = **update;
  EXPECT_EQ(u.version, "0.1.17");
  EXPECT_EQ(u.notes, "Faster charts");
  EXPECT_EQ(u.pub_date, "2026-12-15T08:00:00Z");
  EXPECT_EQ(u.url, download_url());
  EXPECT_EQ(u.signature, key_.sign(kNewBytes));  // Ed25519 signs deterministically
  EXPECT_EQ(update_json(*update, "0.1.16"),
            R"({"version":"0.1.17","currentVersion":"0.1.16","notes":"Faster charts",)"
            R"("pubDate":"2026-12-15T08:00:00Z"})");
  // With no update, update_json gives the JSON literal null rather than an empty object.
  EXPECT_EQ(update_json(std::nullopt, "0.1.16"), "null");
}

TEST_F(UpdaterTest, ANumericallyNewerPatchIsAnUpdate) {
  // 100 > 99 holds only when the patch is compared as a number; as text, "0.1.100" sorts below
  // "0.1.99".
  server_.reply("GET", "/release/latest.json",
                {.body = manifest("0.1.100", download_url(), key_.sign(kNewBytes))});
  auto settings = this->settings();
  settings.current_version = "0.1.99";
  auto update = test::run_task(check_for_update(settings));
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "0.1.100");
}

TEST_F(UpdaterTest, DownloadsVerifiesAndReplacesTheFileKeepingItsMode) {
  offer(key_, {.body = kNewBytes, .content_type = "application/octet-stream"});
  // A process that has the old file open keeps reading the old bytes: the file is replaced, not
  // rewritten in place.
  std::ifstream running(target_, std::ios::binary);
  // The stream is opened before the install, so it holds the old file.
  auto update = check();
  ASSERT_TRUE(update && update->has_value());
  auto installed = install(**update);
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(read_file(target_), kNewBytes);
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0751));
  // A temporary download left next to the target would appear here as a second name.
  EXPECT_EQ(folder(), std::vector<std::string>{"nuvek"});
  // Reading only now, after the install, proves the open handle still sees the old bytes.
  std::ostringstream old;
  old << running.rdbuf();
  EXPECT_EQ(old.str(), kOldBytes);
}

// The link is passed as the target; the test expects the link to remain a link and the file it
// names to get the new bytes.
TEST_F(UpdaterTest, InstallsThroughALinkIntoTheFileItNames) {
  offer(key_, {.body = kNewBytes});
  const fs::path link = dir_ / "current";
  fs::create_symlink(target_, link);
  auto update = check();
  ASSERT_TRUE(update && update->has_value());
  auto installed =
      test::run_task(download_and_install_update(settings(), std::move(**update), link));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target_), kNewBytes);
}

TEST_F(UpdaterTest, AFailedDownloadOrVerificationLeavesTheOldFile) {
  // A different random key pair with a different key id, for the "signed by another key" case.
  const TestKey other(std::string("\x11\x12\x13\x14\x15\x16\x17\x18", 8));
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string error;  // start of the error text
  };
  const Case cases[] = {
      {"bad signature",
       [&] {
         std::string tampered = kNewBytes;
         // Flipping one bit in the body makes its BLAKE2b hash differ from the hash that offer()
         // signed over kNewBytes.
         tampered[1000] ^= 1;
         offer(key_, {.body = tampered});
       },
       "the update was rejected: update signature does not verify with the update public key"},
      {"signed by another key", [&] { offer(other, {.body = kNewBytes}); },
       "the update was rejected: update signature was made with key"},
      {"non-https url",
       [&] {
         // A plain-http address on the same server port, which the updater must refuse before
         // downloading.
         offer(key_, {.body = kNewBytes},
               "http://127.0.0.1:" + std::to_string(server_.port()) + "/download/nuvek-0.1.17");
       },
       "the update's download address is not https: http://127.0.0.1:"},
      {"truncated download",
       [&] {
         // The test server counts a body's length itself; only an empty one leaves ours.
         Reply cut{.body = "",
                   .content_type = "",
                   .headers = {{"Content-Length", std::to_string(kNewBytes.size())}}};
         offer(key_, std::move(cut));
       },
       "the update download is incomplete: "},
      {"HTTP error", [&] { offer(key_, {.status = 503}); },
       "the update download failed with HTTP 503 Service Unavailable"},
      {"not found", [&] { offer(key_, {.status = 404}); },
       "the update download failed with HTTP 404 Not Found"},
  };
  // Every case runs a full check and install against the replies its setup installed. The first
  // assertion confirms each failure comes from the install and not the check. Each case must leave
  // the old file as SetUp made it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto update = check();
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(update->has_value());
    auto installed = install(**update);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), StartsWith(c.error));
    expect_old_file_untouched();
  }
}

TEST_F(UpdaterTest, AManifestThatDoesNotDecodeFailsWithItsJsonError) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // Errors that come from decoding the JSON are compared only by their start; the "cut short" case
  // checks nothing past the prefix.
  const Case cases[] = {
      {"not json", "<html>", "invalid update manifest: expected value at line 1 column 1"},
      {"no version", R"({"platforms":{}})", "invalid update manifest: missing field `version`"},
      {"version a number", R"({"version":17,"platforms":{}})",
       "invalid update manifest: invalid type: integer `17`, expected a string"},
      {"cut short", R"({"version":"0.1.17","platforms":{)", "invalid update manifest: "},
      {"bad version", R"({"version":"0.1","platforms":{}})",
       "invalid update version `0.1`: expected major.minor.patch"},
      {"no build for this platform",
       R"({"version":"0.1.17","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
       "the update manifest has no build for " + std::string(kUpdatePlatform)},
  };
  for (const auto& c : cases) {
    server_.reply("GET", "/release/latest.json", {.body = c.body});
    auto update = check();
    ASSERT_FALSE(update) << c.name;
    EXPECT_THAT(update.error(), StartsWith(c.error)) << c.name;
  }
}

TEST_F(UpdaterTest, AManifestRequestThatFailsSaysWhy) {
  // An HTTP error status is reported with its reason phrase, and the body "oops" does not appear
  // in the message.
  server_.reply("GET", "/release/latest.json", {.status = 500, .body = "oops"});
  auto update = check();
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(),
            "the update manifest request failed with HTTP 500 Internal Server Error");

  auto unconfigured = settings();
  // An empty endpoint fails at once, without a request.
  unconfigured.endpoint.clear();
  auto none = test::run_task(check_for_update(unconfigured));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the updater has no endpoint configured");

  // No CA for the test server: the TLS handshake fails before any answer.
  auto untrusted = settings();
  untrusted.ca_file.clear();
  auto refused = test::run_task(check_for_update(untrusted));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("cannot fetch the update manifest: "));
}

TEST_F(UpdaterTest, InstallingOverAMissingFileFailsAndCreatesNothing) {
  // This calls install_executable directly, without the server. A missing target must be an error,
  // and no temporary file may be left in the folder.
  auto installed = install_executable(dir_ / "absent", kNewBytes);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(),
              StartsWith("cannot install the update at " + (dir_ / "absent").string() + ": "));
  EXPECT_EQ(folder(), std::vector<std::string>{"nuvek"});
}

TEST(RunningExecutable, IsThisTestProgram) {
  // The test expects running_executable to name this test binary, a regular file.
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(fs::is_regular_file(*exe));
  EXPECT_THAT(exe->filename().string(), HasSubstr("nuvek_integration_tests"));
}

}  // namespace
}  // namespace nuvek::shell
