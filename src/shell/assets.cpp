/*
 * Serves files from a table of brotli-compressed entries sorted by key. find_asset_entry
 * binary-searches that table, and decompress_asset inflates one entry into a buffer of its
 * recorded size. serve_asset normalises a request path and tries it with fallbacks down to the
 * page "/index.html". It labels the result through content_type_for, which checks the extension
 * before any magic prefix of the bytes.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace nuvek::shell {

const AssetEntry* find_asset_entry(AssetTable table, std::string_view key) {
  // lower_bound relies on the table being sorted by key in byte order; with duplicate keys, the
  // first one is found.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  // The output is sized to the recorded size; `decoded` goes in as that capacity and comes out as
  // the count written.
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(entry.brotli.size(),
                                        reinterpret_cast<const std::uint8_t*>(entry.brotli.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // Decoding into exactly `size` bytes also refuses data that would grow past them.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return fail("failed to decompress asset " + std::string(entry.key));
  }
  return out;
}

Result<std::optional<std::string>> asset_bytes(AssetTable table, std::string_view key) {
  const AssetEntry* entry = find_asset_entry(table, key);
  // A missing key is a success holding no value, kept apart from a decode failure, which is an
  // error.
  if (!entry) return std::optional<std::string>();
  auto bytes = decompress_asset(*entry);
  if (!bytes) return fail(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

namespace {

// The path's segments joined by "/" with a leading "/", or an error for ".." or NUL.
Result<std::string> normalise(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail("invalid asset path: it contains a NUL byte");
  }
  std::string key;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto segment = path.substr(0, slash);
    // With no slash left, substr(0, npos) took the rest and the loop ends; e.g. "//a/./b/" gives
    // "/a/b", and "" or "/" gives an empty key.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return fail("invalid asset path: it contains a \"..\" segment");
    key += '/';
    key += segment;
  }
  return key;
}

}  // namespace

Result<Asset> serve_asset(AssetTable table, std::string_view path) {
  auto key = normalise(path);
  if (!key) return fail(std::move(key.error()));
  const AssetEntry* entry = nullptr;
  // An empty key, the root, goes straight to the page; e.g. "/about" tries "/about", "/about.html"
  // and "/about/index.html", then "/index.html".
  if (!key->empty()) {
    for (std::string_view suffix : {"", ".html", "/index.html"}) {
      if ((entry = find_asset_entry(table, *key + std::string(suffix)))) break;
    }
  }
  if (!entry) entry = find_asset_entry(table, "/index.html");
  if (!entry) return fail("the asset table holds no /index.html");
  auto bytes = decompress_asset(*entry);
  if (!bytes) return fail(std::move(bytes.error()));
  Asset asset{std::string(entry->key), {}, std::move(*bytes)};
  // Typed by the served entry's key, not the requested path, so a route answered by the page is
  // labelled HTML.
  asset.content_type = content_type_for(asset.key, asset.bytes);
  return asset;
}

namespace {

struct TypeOf {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kTypes{
    TypeOf{"html", "text/html; charset=utf-8"},
    TypeOf{"htm", "text/html; charset=utf-8"},
    TypeOf{"js", "text/javascript; charset=utf-8"},
    TypeOf{"mjs", "text/javascript; charset=utf-8"},
    TypeOf{"css", "text/css; charset=utf-8"},
    TypeOf{"json", "application/json; charset=utf-8"},
    TypeOf{"svg", "image/svg+xml; charset=utf-8"},
    TypeOf{"txt", "text/plain; charset=utf-8"},
    TypeOf{"png", "image/png"},
    TypeOf{"jpg", "image/jpeg"},
    TypeOf{"jpeg", "image/jpeg"},
    TypeOf{"gif", "image/gif"},
    TypeOf{"webp", "image/webp"},
    TypeOf{"ico", "image/x-icon"},
    TypeOf{"woff", "font/woff"},
    TypeOf{"woff2", "font/woff2"},
    TypeOf{"wasm", "application/wasm"},
};

struct Magic {
  std::string_view prefix;
  std::string_view type;
};

constexpr std::array kMagics{
    Magic{"\x89PNG\r\n\x1a\n", "image/png"},
    Magic{"\xff\xd8\xff", "image/jpeg"},
    Magic{"GIF87a", "image/gif"},
    Magic{"GIF89a", "image/gif"},
    Magic{std::string_view("\0asm", 4), "application/wasm"},
    Magic{"wOFF", "font/woff"},
    Magic{"wOF2", "font/woff2"},
};

// ASCII-only case folding; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string content_type_for(std::string_view name, std::string_view content) {
  auto base = name.substr(name.rfind('/') + 1);  // npos + 1 is 0
  if (auto dot = base.rfind('.'); dot != std::string_view::npos) {
    auto extension = base.substr(dot + 1);
    for (const auto& t : kTypes) {
      // A name ending in a dot has an empty extension, which matches no entry and falls through to
      // the magic prefixes.
      if (iequals(t.extension, extension)) return std::string(t.type);
    }
  }
  for (const auto& m : kMagics) {
    if (content.starts_with(m.prefix)) return std::string(m.type);
  }
  // Tested apart from kMagics because bytes 4 to 7 are not compared, so no single prefix fits.
  if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return "application/octet-stream";
}

}  // namespace nuvek::shell
