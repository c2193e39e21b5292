/*
 * Checks the shell's fixed configuration against the sources it is built from. Window labels map
 * to the shell operations they may use, the URL opener admits a few schemes, and the update
 * endpoint is built with the same service origin check the HTTP client uses. The AppConfig record
 * comes from build_generated_context over the embedded fixture table, or from
 * build_checked_context, which refuses a table without the page. Both are compared with
 * config/nuvek.json, the bundled icon files and the 32 x 32 icon's decoded pixels. Tests that
 * change the process-wide service endpoint put it back through the ServiceOriginTest fixture.
 */
#include "shell/config.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/dom.h"
#include "json/reader.h"
#include "server/http.h"
#include "shell/update_signature.h"

namespace nuvek::shell::embedded {
extern const AssetTable test_assets;
}

namespace nuvek::shell {
namespace {

using embedded::test_assets;
using Op = ShellOperation;

// Every operation the table test checks for each label; an operation left out of this list goes
// unchecked.
constexpr Op kAllOperations[] = {
    Op::listen_event,
    Op::emit_event_to,
    Op::create_webview_window,
    Op::close_window,
    Op::show_window,
    Op::minimize_window,
    Op::toggle_maximize_window,
    Op::start_dragging_window,
    Op::is_window_visible,
    Op::is_window_maximized,
    Op::set_window_title,
    Op::set_window_size,
    Op::set_window_focus,
    Op::open_url,
    Op::check_update,
    Op::download_and_install_update,
    Op::show_message_dialog,
    Op::open_file_dialog,
    Op::save_file_dialog,
};

// Every operation except the three that retitle, resize or focus a window.
bool granted(Op op) {
  return op != Op::set_window_title && op != Op::set_window_size && op != Op::set_window_focus;
}

TEST(OperationAllowed, FourWindowsGetTheGrantedOperationsOnly) {
  struct Case {
    std::string_view label;
    bool known;
  };
  // Labels match exactly: a different case, a trailing space, a suffix or a prefix of a known
  // label all make it unknown, and an unknown label gets no operation at all.
  const Case cases[] = {
      {"main", true},
      {"simulation-operate", true},
      {"simulation-holdings", true},
      {"simulation-fund-chart", true},
      {"", false},
      {"other", false},
      {"Main", false},
      {"main ", false},
      {"simulation-operate-2", false},
      {"simulation", false},
  };
  for (const Case& c : cases)
    for (Op op : kAllOperations)
      EXPECT_EQ(operation_allowed(c.label, op), c.known && granted(op))
          << "label '" << c.label << "', operation " << static_cast<int>(op);
}

TEST(OperationAllowed, OperateWindowMayMoveAndCreateWindowsButNotRetitleOrResize) {
  for (Op op : {Op::start_dragging_window, Op::minimize_window, Op::toggle_maximize_window,
                Op::close_window, Op::create_webview_window})
    EXPECT_TRUE(operation_allowed("simulation-operate", op)) << static_cast<int>(op);
  for (Op op : {Op::set_window_title, Op::set_window_size, Op::set_window_focus})
    EXPECT_FALSE(operation_allowed("simulation-operate", op)) << static_cast<int>(op);
}

TEST(OperationAllowed, EveryWindowOfTheAppMayUseTheNativeDialogs) {
  for (std::string_view label :
       {"main", "simulation-operate", "simulation-holdings", "simulation-fund-chart"})
    for (Op op : {Op::show_message_dialog, Op::open_file_dialog, Op::save_file_dialog}) {
      EXPECT_TRUE(operation_allowed(label, op)) << label << " " << static_cast<int>(op);
      EXPECT_FALSE(operation_allowed("popup", op)) << static_cast<int>(op);
    }
}

TEST(UrlOpener, OpensOnlyMailTelephoneAndWebAddresses) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The scheme matches in any case, but http and https need "://" right after it, though nothing
  // after that; mailto and tel need only the colon; leading whitespace, other schemes and
  // schemeless text are refused.
  const Case cases[] = {
      {"https://example.com/path?q=1", true},
      {"http://example.com", true},
      {"https://", true},
      {"mailto:someone@example.com", true},
      {"tel:+8610123456", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Http://example.com", true},
      {"MAILTO:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {" https://example.com", false},
      {"\thttps://example.com", false},
      {"https:example.com", false},
      {"https:/example.com", false},
      {"https", false},
      {"ftp://example.com", false},
      {"", false},
      {"example.com", false},
      {"httpsx://example.com", false},
      {"xhttps://example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_opener_allows(c.url), c.allowed) << c.url;
}

TEST(UpdateEndpoint, IsTheServiceOriginWithTheReleasePath) {
  struct Case {
    std::string_view origin;
    std::string_view endpoint;  // empty: the origin is refused
  };
  // The origin is checked as the HTTP client checks it, with the same message on refusal, and the
  // release path is appended to the accepted origin unchanged.
  const Case cases[] = {
      {"https://funds.example.com", "https://funds.example.com/release/latest.json"},
      {"https://funds.example.com:9443", "https://funds.example.com:9443/release/latest.json"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/release/latest.json"},
      {"https://[::1]:8443", "https://[::1]:8443/release/latest.json"},
      {"https://[::1]", "https://[::1]/release/latest.json"},
      {"http://funds.example.com", ""},
      {"https://", ""},
      {"https://:8443", ""},
      {"https://host:", ""},
      {"https://host:84a3", ""},
      {"https://host/path", ""},
      {"https://user@host", ""},
      {"https://[::1", ""},
      {"https://[::1]x", ""},
      {"https://ho st", ""},
  };
  for (const Case& c : cases) {
    auto endpoint = update_endpoint_for(c.origin);
    if (c.endpoint.empty()) {
      ASSERT_FALSE(endpoint) << c.origin;
      EXPECT_EQ(endpoint.error(), fmt::format("invalid service origin {}: expected "
                                              "https://host[:port]",
                                              c.origin));
    } else {
      ASSERT_TRUE(endpoint) << c.origin << ": " << endpoint.error();
      EXPECT_EQ(*endpoint, c.endpoint);
    }
  }
}

// Restores the process-wide service endpoint that a test replaced.
class ServiceOriginTest : public testing::Test {
 protected:
  // Runs after each test body, even a failing one, and puts back the endpoint saved before the
  // test changed it.
  void TearDown() override {
    ASSERT_TRUE(server::set_service_endpoint(saved_.origin, saved_.ca_file));
  }
  // Initialised when the fixture is constructed, before the test body replaces the endpoint.
  server::ServiceEndpoint saved_ = server::service_endpoint();
};

TEST_F(ServiceOriginTest, UpdaterFollowsTheConfiguredServiceOrigin) {
  ASSERT_TRUE(server::set_service_endpoint("https://quant.example.org:4443", ""));
  // Both builds read the endpoint set just above, so the updater follows the process-wide service
  // origin rather than a fixed one.
  const AppConfig config = build_generated_context(test_assets);
  EXPECT_EQ(config.updater.endpoint, "https://quant.example.org:4443/release/latest.json");

  auto checked = build_checked_context(test_assets);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->updater.endpoint, config.updater.endpoint);
}

TEST(GeneratedContext, CarriesTheAssetTableAndAUsableUpdateKey) {
  const AppConfig config = build_generated_context(test_assets);
  // Equal data pointers show the record refers to the embedded table's storage rather than a copy.
  EXPECT_EQ(config.assets.data(), test_assets.data());
  EXPECT_EQ(config.assets.size(), test_assets.size());
  // The key must parse as an update public key, and its text is 152 characters long.
  EXPECT_TRUE(parse_update_public_key(config.updater.public_key));
  EXPECT_EQ(config.updater.public_key.size(), 152u);
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_FALSE(config.main_window.visible);  // the front end shows it once loaded
}

TEST(GeneratedContext, CheckedBuildRefusesAFrontEndWithoutThePage) {
  std::vector<AssetEntry> without_page;
  // Drops only the page entry, as the size check confirms, so the refusal comes from the page's
  // absence alone.
  for (const AssetEntry& e : test_assets)
    if (e.key != "/index.html") without_page.push_back(e);
  ASSERT_EQ(without_page.size() + 1, test_assets.size());

  auto config = build_checked_context(without_page);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "the embedded front end has no /index.html");
  // An empty table is refused as well.
  EXPECT_FALSE(build_checked_context({}));
}

std::filesystem::path icons_folder() {
  // NUVEK_SOURCE_DIR is a build definition naming the source tree; the icons and config folders
  // sit directly under it.
  return std::filesystem::path(NUVEK_SOURCE_DIR) / "icons";
}

// The RGBA pixels of an 8-bit RGBA PNG whose rows all use filter type 0, as icons/make_icons.py
// writes them; empty when the file is anything else.
std::vector<unsigned char> png_pixels(const std::filesystem::path& path, int side) {
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  // Reads four bytes starting at at as a big-endian unsigned number, the byte order PNG uses for
  // chunk lengths and dimensions.
  const auto u32 = [&](std::size_t at) {
    const auto b = [&](std::size_t i) {
      return std::uint32_t(static_cast<unsigned char>(file[i]));
    };
    return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
  };
  std::string idat;
  bool header_ok = false;
  // Chunks begin after the 8-byte signature; each is a 4-byte length, a 4-byte type, the data and
  // a 4-byte CRC, so the next starts 12 + length further on. The CRCs are not checked.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = u32(at);
    const std::string_view kind = std::string_view(file).substr(at + 4, 4);
    // A chunk that claims more data than the file holds makes the whole file unreadable.
    if (at + 12 + length > file.size()) return {};
    // IHDR holds width and height at data offsets 0 and 4, then bit depth and colour type; 8 and 6
    // mean 8 bits per channel RGBA.
    if (kind == "IHDR")
      header_ok = u32(at + 8) == std::uint32_t(side) && u32(at + 12) == std::uint32_t(side) &&
                  file[at + 16] == 8 && file[at + 17] == 6;
    // Image data may be split over several IDAT chunks and forms one zlib stream once joined.
    if (kind == "IDAT") idat += file.substr(at + 8, length);
    at += 12 + length;
  }
  // Each row is one filter byte and four bytes per pixel: for side 32, 129 bytes a row and 4128 in
  // all.
  const std::size_t stride = 4 * side + 1;
  std::vector<unsigned char> raw(stride * side);
  uLongf raw_size = raw.size();
  // The decompressed size must be exactly the expected one; any other size means a different
  // layout.
  if (!header_ok ||
      uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      raw_size != raw.size())
    return {};
  std::vector<unsigned char> pixels;
  for (int row = 0; row < side; ++row) {
    // Only filter type 0 leaves the bytes as stored; any other filter would need decoding, so the
    // file is refused.
    if (raw[row * stride] != 0) return {};
    pixels.insert(pixels.end(), raw.begin() + row * stride + 1, raw.begin() + (row + 1) * stride);
  }
  return pixels;
}

TEST(GeneratedContext, WindowIconIsThePixelsOfTheSmallIcon) {
  const AppConfig config = build_generated_context(test_assets);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(config.default_window_icon.size(), 4096u);

  const auto pixels = png_pixels(icons_folder() / "32x32.png", kDefaultWindowIconSide);
  ASSERT_EQ(pixels.size(), 4096u) << "icons/32x32.png is not a 32 x 32 RGBA PNG";
  EXPECT_TRUE(std::ranges::equal(config.default_window_icon, pixels))
      << "icons/32x32.rgba.inc is stale: run icons/make_icons.py";
}

TEST(Icons, EveryBundledIconFileExists) {
  const std::vector<std::string_view> expected = {"icons/32x32.png", "icons/128x128.png",
                                                  "icons/128x128@2x.png", "icons/icon.icns",
                                                  "icons/icon.ico"};
  // The list must match in order as well as in content.
  EXPECT_TRUE(std::ranges::equal(bundle_icons(), expected));
  for (std::string_view name : bundle_icons()) {
    // Names are relative to the source tree, the icons folder's parent.
    const auto path = icons_folder().parent_path() / name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
  }
}

// The configuration file the record is generated from, read at test time.
class ConfigFile : public testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body runs when the file is missing or does not
  // read as JSON.
  void SetUp() override {
    std::ifstream in(icons_folder().parent_path() / "config" / "nuvek.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    json::Reader r(text);
    ASSERT_TRUE(json::read_value(r, root_) && r.finish()) << r.error();
  }
  // Walks nested objects key by key; std::get throws std::bad_variant_access if a value along the
  // path is not an object.
  const json::Value& at(std::initializer_list<std::string_view> path) const {
    const json::Value* v = &root_;
    for (std::string_view key : path) {
      const auto& object = std::get<json::Object>(v->data);
      auto it = std::ranges::find(object, key, &std::pair<std::string, json::Value>::first);
      EXPECT_NE(it, object.end()) << key;
      v = &it->second;
    }
    return *v;
  }
  std::string text(std::initializer_list<std::string_view> path) const {
    // std::get throws if the value at the path is not a string, which fails the test.
    return std::get<std::string>(at(path).data);
  }
  json::Value root_;
};

TEST_F(ConfigFile, GeneratedRecordHoldsTheFilesIdentityAndWindow) {
  const AppConfig config = build_generated_context(test_assets);
  EXPECT_EQ(config.product_name, text({"productName"}));
  EXPECT_EQ(config.version, text({"version"}));
  EXPECT_EQ(config.identifier, text({"identifier"}));
  EXPECT_EQ(config.description, text({"description"}));
  // Besides matching the file, these members are pinned to fixed values, so editing the file alone
  // fails here.
  EXPECT_EQ(config.version, "0.1.16");
  EXPECT_EQ(config.identifier, "com.tq.nuvek");
  EXPECT_EQ(config.description, "专注于最佳投资策略模拟的量化平台");

  // The first entry of the windows array; the count check below means the file's window may hold
  // no key beyond these thirteen.
  const auto& window = std::get<json::Object>(std::get<json::Array>(at({"windows"}).data)[0].data);
  const WindowConfig& main = config.main_window;
  // Sizes compare as unsigned 64-bit JSON numbers, booleans and strings as themselves.
  const std::pair<std::string_view, json::Value> expected[] = {
      {"label", json::Value{main.label}},
      {"title", json::Value{main.title}},
      {"url", json::Value{main.url}},
      {"width", json::Value{uint64_t(main.width)}},
      {"height", json::Value{uint64_t(main.height)}},
      {"decorations", json::Value{main.decorations}},
      {"transparent", json::Value{main.transparent}},
      {"visible", json::Value{main.visible}},
      {"shadow", json::Value{main.shadow}},
      {"resizable", json::Value{main.resizable}},
      {"maximizable", json::Value{main.maximizable}},
      {"minimizable", json::Value{main.minimizable}},
      {"closable", json::Value{main.closable}},
  };
  ASSERT_EQ(window.size(), std::size(expected));
  for (const auto& [key, value] : expected) {
    auto it = std::ranges::find(window, key, &std::pair<std::string, json::Value>::first);
    ASSERT_NE(it, window.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.height, 800);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
}

TEST_F(ConfigFile, UpdaterKeyAndPathComeFromTheFile) {
  // The key is the file's pubkey text, and the path update_endpoint_for appends is the file's
  // endpointPath.
  EXPECT_EQ(update_public_key(), text({"updater", "pubkey"}));
  auto endpoint = update_endpoint_for("https://h:1");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(*endpoint, "https://h:1" + text({"updater", "endpointPath"}));
}

// listen_event is granted to every known label, so each label the file lists must be one the shell
// knows.
TEST_F(ConfigFile, CapabilityWindowsAreTheOnlyOnesGranted) {
  for (const json::Value& label : std::get<json::Array>(at({"capability", "windows"}).data))
    EXPECT_TRUE(operation_allowed(std::get<std::string>(label.data), Op::listen_event));
}

}  // namespace
}  // namespace nuvek::shell
