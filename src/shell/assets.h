#pragma once
// The front end's files, brotli-compressed into the executable at build time by
// nuvek-embed-assets, and the look-up that answers the web view's requests from them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace nuvek::shell {

struct AssetEntry {
  std::string_view key;     // path below the output folder, with a leading "/"
  std::string_view brotli;  // the file's bytes, brotli-compressed
  std::size_t size;         // the file's size before compression
};

// Entries sorted by key (byte order), as the embedder writes them. A generated table is
// `nuvek::shell::embedded::<name>`; declare it where it is used:
//   namespace nuvek::shell::embedded { extern const AssetTable <name>; }
using AssetTable = std::span<const AssetEntry>;

// The entry stored under exactly `key` ("/index.html"), or null.
const AssetEntry* find_asset_entry(AssetTable table, std::string_view key);

// The decompressed bytes of one entry; an error when the stored data does not decode to
// exactly `size` bytes.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The decompressed bytes stored under `key`, or nothing when the table has no such key.
Result<std::optional<std::string>> asset_bytes(AssetTable table, std::string_view key);

struct Asset {
  std::string key;           // the entry served, e.g. "/index.html" for a route of the page
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::string bytes;
};

// Answers a request of the page for `path`: the path exactly, then with ".html", then with
// "/index.html", and else the page "/index.html" itself, so that every route of the
// single-page front end gets the page.
//
// `path` is a path only, already percent-decoded: the caller strips the query and the
// fragment. Empty, "." and repeated "/" segments are dropped; a ".." segment or a NUL byte is
// refused with an error, never resolved. An error too when the table lacks the page or an
// entry does not decode.
Result<Asset> serve_asset(AssetTable table, std::string_view path);

// The content type for a file name, by its extension (case-insensitive); for an unknown
// extension from a few magic numbers of `content`, else "application/octet-stream".
std::string content_type_for(std::string_view name, std::string_view content);

}  // namespace nuvek::shell
