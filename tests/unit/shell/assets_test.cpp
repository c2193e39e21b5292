// The asset table of the fixture folder unit/shell/assets, embedded by nuvek-embed-assets at build
// time, and the tool's own refusals run as a process.
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "temp_data_dir.h"

namespace nuvek::shell::embedded {
// Defined in a generated source file linked into this test; its entries are checked below against
// the fixture folder.
extern const AssetTable test_assets;
}

namespace nuvek::shell {
namespace {

namespace fs = std::filesystem;
using embedded::test_assets;
using test::read_file;
using test::write_file;

// NUVEK_ASSET_FIXTURE is a build definition naming the folder the table was generated from.
const fs::path kFixture = NUVEK_ASSET_FIXTURE;
constexpr const char* kHtml = "text/html; charset=utf-8";

// Keys are "/" plus the path relative to the fixture folder, each size is the file's size on disk,
// and the entries must be in key order.
TEST(AssetTable, HoldsEveryFixtureFileSortedWithItsSize) {
  std::set<std::string> expected;
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    if (e.is_regular_file()) expected.insert("/" + e.path().lexically_relative(kFixture).string());
  }
  std::set<std::string> keys;
  for (const auto& entry : test_assets) {
    keys.insert(std::string(entry.key));
    EXPECT_EQ(entry.size, fs::file_size(kFixture / entry.key.substr(1))) << entry.key;
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(std::ranges::is_sorted(test_assets, {}, &AssetEntry::key));
}

// The outer result fails only when stored data cannot be decoded; a key without an exact entry
// gives an empty optional, so a missing leading slash, a folder name or a key prefix finds
// nothing.
TEST(AssetTable, AssetBytesAreTheFileOrNothing) {
  auto logo = asset_bytes(test_assets, "/logo.png");
  ASSERT_TRUE(logo) << logo.error();
  ASSERT_TRUE(logo->has_value());
  EXPECT_EQ(**logo, read_file(kFixture / "logo.png"));

  for (const char* key : {"/missing.png", "logo.png", "/docs", "/index.htm", ""}) {
    auto none = asset_bytes(test_assets, key);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value()) << key;
  }
}

struct Served {
  std::string path;
  std::string key;
  std::string content_type;
};

TEST(ServeAsset, AnswersEveryPathWithAFileOrThePage) {
  // Unknown paths fall back to /index.html; a missing or doubled leading slash and a "./" segment
  // are normalised; a folder maps to its index.html and a bare name under /docs gains ".html";
  // "/..." is an ordinary name, not a parent segment.
  const std::vector<Served> cases = {
      {"/", "/index.html", kHtml},
      {"", "/index.html", kHtml},
      {"/index.html", "/index.html", kHtml},
      {"/simulation/holdings", "/index.html", kHtml},
      {"/simulation/operate", "/index.html", kHtml},
      {"/missing.png", "/index.html", kHtml},
      {"/...", "/index.html", kHtml},
      {"/logo.png", "/logo.png", "image/png"},
      {"logo.png", "/logo.png", "image/png"},
      {"//logo.png", "/logo.png", "image/png"},
      {"/./logo.png", "/logo.png", "image/png"},
      {"/assets/index-D8kLm2Zp.css", "/assets/index-D8kLm2Zp.css", "text/css; charset=utf-8"},
      {"/assets/index-Cq1vA3fR.js", "/assets/index-Cq1vA3fR.js", "text/javascript; charset=utf-8"},
      {"/docs", "/docs/index.html", kHtml},
      {"/docs/", "/docs/index.html", kHtml},
      {"/docs/intro", "/docs/intro.html", kHtml},
      {"/docs/missing", "/index.html", kHtml},
  };
  for (const auto& c : cases) {
    auto asset = serve_asset(test_assets, c.path);
    ASSERT_TRUE(asset) << c.path << ": " << asset.error();
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->content_type, c.content_type) << c.path;
    EXPECT_EQ(asset->bytes, read_file(kFixture / c.key.substr(1))) << c.path;
  }
}

TEST(ServeAsset, RefusesParentSegmentsAndNul) {
  // Any ".." segment, and a NUL anywhere, is an error rather than a fallback to the page; the
  // explicit lengths keep the NULs inside the strings.
  const std::vector<std::string> paths = {
      "/..",
      "/../index.html",
      "/assets/../logo.png",
      "/assets/..",
      "..",
      std::string("/logo.png\0.html", 15),
      std::string("\0", 1),
  };
  for (const auto& path : paths) {
    auto asset = serve_asset(test_assets, path);
    // The message is built only when the assertion fails, that is when asset holds a value, so
    // asset->key is read only then.
    ASSERT_FALSE(asset) << path << " served " << asset->key;
    EXPECT_TRUE(asset.error().starts_with("invalid asset path: ")) << asset.error();
  }
}

TEST(ServeAsset, DamagedTablesAreErrors) {
  // Each damaged table makes serving the fallback page fail: no entries, no page entry, data that
  // does not decompress, empty or cut data, or a stored size one off in either direction.
  const AssetEntry& page = *find_asset_entry(test_assets, "/index.html");
  auto truncated = page.brotli.substr(0, page.brotli.size() / 2);
  struct Case {
    const char* name;
    std::vector<AssetEntry> table;
  };
  const std::vector<Case> cases = {
      {"empty table", {}},
      {"no page", {{"/logo.png", page.brotli, page.size}}},
      {"not brotli", {{"/index.html", "not brotli at all", page.size}}},
      {"no data", {{"/index.html", "", page.size}}},
      {"truncated", {{"/index.html", truncated, page.size}}},
      {"larger than stored", {{"/index.html", page.brotli, page.size - 1}}},
      {"smaller than stored", {{"/index.html", page.brotli, page.size + 1}}},
  };
  for (const auto& c : cases) {
    auto asset = serve_asset(c.table, "/simulation/holdings");
    EXPECT_FALSE(asset) << c.name;
  }
  std::vector<AssetEntry> bad = {{"/index.html", "xx", 10}};
  // asset_bytes reports damaged data with this exact message naming the key.
  EXPECT_EQ(asset_bytes(bad, "/index.html").error(), "failed to decompress asset /index.html");
}

TEST(ContentType, ByExtensionThenByContent) {
  const std::string png = read_file(kFixture / "logo.png");
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  };
  // A known extension wins, matched case-insensitively, even over content such as "not a png";
  // otherwise the first bytes decide. A RIFF file is webp only with WEBP at offset 8, a cut-short
  // PNG signature is not PNG, and an extension-like folder name such as /a.css/raw does not count.
  const std::vector<Case> cases = {
      {"/a.html", "", kHtml},
      {"/A.HTML", "", kHtml},
      {"/m.mjs", "", "text/javascript; charset=utf-8"},
      {"/d.json", "", "application/json; charset=utf-8"},
      {"/i.svg", "", "image/svg+xml; charset=utf-8"},
      {"/r.txt", "", "text/plain; charset=utf-8"},
      {"/f.ico", "", "image/x-icon"},
      {"/f.woff", "", "font/woff"},
      {"/f.woff2", "", "font/woff2"},
      {"/p.jpg", "", "image/jpeg"},
      {"/p.gif", "", "image/gif"},
      {"/p.webp", "", "image/webp"},
      {"/m.wasm", "", "application/wasm"},
      {"/logo.png", "not a png", "image/png"},
      {"/raw", png, "image/png"},
      {"/raw.bin", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/raw", "GIF89a..", "image/gif"},
      {"/raw", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/raw", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "application/octet-stream"},
      {"/raw", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"/raw", "wOF2", "font/woff2"},
      {"/raw", "\x89PN", "application/octet-stream"},
      {"/raw", "", "application/octet-stream"},
      {"/html/raw", "plain", "application/octet-stream"},
      {"/a.css/raw", "plain", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for(c.name, c.content), c.type) << c.name;
}

// The embedder run as the build runs it.
struct ToolRun {
  // Stays -1 when the tool did not exit normally, such as when a signal ended it.
  int exit_code = -1;
  std::string errors;
};

// Builds one shell command with each argument in single quotes and the tool's stderr sent to a
// file under scratch, then reads that file back.
ToolRun run_tool(const fs::path& scratch, const std::vector<std::string>& args) {
  std::string command = "'" NUVEK_EMBED_ASSETS_PATH "'";
  for (const auto& a : args)
    command += " '" + a + "'";
  command += " 2> '" + (scratch / "stderr").string() + "'";
  int status = std::system(command.c_str());
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = read_file(scratch / "stderr");
  return run;
}

class EmbedTool : public ::testing::Test {
 protected:
  // A fresh temporary folder for each test; in and out are paths beneath it, created only when a
  // test writes there.
  test::TempDataDir tmp;
  fs::path in = tmp.root() / "dist";
  fs::path out = tmp.root() / "out" / "table.cpp";
};

// The input holds docs/index.html but no top-level index.html, which is refused; every refused run
// must leave the existing output file untouched.
TEST_F(EmbedTool, RefusesBadInputAndKeepsTheOldOutput) {
  write_file(in / "logo.png", "png");
  write_file(in / "docs" / "index.html", "not the page");
  write_file(tmp.root() / "plain-file", "x");
  write_file(out, "previous table");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  };
  // Bad input exits with 1; a missing table name, a wrong argument count, exits with 2.
  const std::vector<Case> cases = {
      {{in, out, "t"}, 1, "no index.html in " + in.string()},
      {{(tmp.root() / "absent").string(), out, "t"}, 1, "failed to read folder "},
      {{(tmp.root() / "plain-file").string(), out, "t"}, 1, "failed to read folder "},
      {{kFixture, out, "not-an-identifier"}, 1, "the table name must be a C++ identifier"},
      {{kFixture, out}, 2, "usage: "},
  };
  for (const auto& c : cases) {
    auto run = run_tool(tmp.root(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.error;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_EQ(read_file(out), "previous table");
  }
  // Only the output file may remain in its folder, so a refused run leaves no partial or temporary
  // file beside it.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{out});
}

// Only inside.html, a relative link to a file in the folder, is embedded; links leading out by
// absolute or relative path, a link to an outside folder, a link to the folder itself and a
// dangling link are skipped without failing the run.
TEST_F(EmbedTool, FollowsOnlyLinksToFilesInsideTheFolder) {
  write_file(in / "index.html", "<!doctype html>");
  write_file(tmp.root() / "secret" / "key.txt", "outside");
  fs::create_symlink("index.html", in / "inside.html");
  fs::create_symlink(tmp.root() / "secret" / "key.txt", in / "outside.txt");
  fs::create_symlink("../secret/key.txt", in / "relative.txt");
  fs::create_symlink(tmp.root() / "secret", in / "outdir");
  fs::create_symlink(".", in / "loop");
  fs::create_symlink("missing", in / "dangling");

  auto run = run_tool(tmp.root(), {in, out, "t"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  auto source = read_file(out);
  EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(source.find("\"/inside.html\""), std::string::npos);
  for (const char* key : {"/outside.txt", "/relative.txt", "/outdir", "/loop", "/dangling"}) {
    EXPECT_EQ(source.find(std::string("\"") + key), std::string::npos) << key;
  }
  // The generated table takes the name given as the third argument.
  EXPECT_NE(source.find("constinit const AssetTable t{entries};"), std::string::npos);
}

}  // namespace
}  // namespace nuvek::shell
