// nuvek-embed-assets: compiles a front-end build output folder into a C++ source holding one
// asset table (see src/shell/assets.h).
//
//   nuvek-embed-assets <folder> <output.cpp> <table-name>
//
// Every regular file below <folder> becomes an entry keyed by its path below the folder with a
// leading "/". A symbolic link is embedded only when it leads to a regular file inside the
// folder; links to folders are not descended. The output is replaced whole or not at all.
#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/files.h"
#include "result.h"

namespace {

namespace fs = std::filesystem;
using nuvek::fail;
using nuvek::Result;
using nuvek::Status;
using nuvek::model::display;
using nuvek::model::os_error;

struct File {
  std::string key;
  fs::path source;  // what is read: the file, or the target of a link to it
};

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::ranges::mismatch(root, path);
  return r == root.end() && p != path.end();
}

// Collects the files below `dir` (whose key prefix is `prefix`) into `out`.
Status collect(const fs::path& root, const fs::path& dir, const std::string& prefix,
               std::vector<File>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  auto unreadable = [&] {
    return fail("failed to read folder " + display(dir) + ": " + os_error(ec.value()));
  };
  if (ec) return unreadable();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string key = prefix + "/" + path.filename().string();
    auto status = it->symlink_status(ec);
    if (ec) return unreadable();
    if (fs::is_directory(status)) {
      if (auto done = collect(root, path, key, out); !done) return done;
    } else if (fs::is_regular_file(status)) {
      out.push_back({std::move(key), path});
    } else if (fs::is_symlink(status)) {
      std::error_code link_ec;
      fs::path target = fs::canonical(path, link_ec);
      if (!link_ec && inside(target, root) && fs::is_regular_file(target, link_ec)) {
        out.push_back({std::move(key), std::move(target)});
      } else {
        std::fprintf(stderr, "nuvek-embed-assets: skipping %s: not a link to a file inside %s\n",
                     path.c_str(), root.c_str());
      }
    }
  }
  if (ec) return unreadable();
  return {};
}

Result<std::string> compress(const std::string& bytes, const fs::path& source) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("failed to compress " + display(source));
  }
  out.resize(size);
  return out;
}

// Appends `bytes` as a C++ string literal in lines of about 100 characters. Printable ASCII
// stays as it is; everything else, '"', '\\' and '?' (no trigraph warnings) become three-digit
// octal escapes, which never swallow the character after them.
void append_literal(std::string& out, std::string_view bytes) {
  constexpr std::size_t kLine = 100;
  std::size_t line = 0;
  out += '"';
  for (unsigned char c : bytes) {
    if (line >= kLine) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char esc[5] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
      out.append(esc, 4);
      line += 4;
    }
  }
  out += '"';
}

bool is_identifier(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !name.empty() && alpha(name[0]) &&
         std::ranges::all_of(name, [&](char c) { return alpha(c) || digit(c); });
}

Status embed(const fs::path& folder, const fs::path& output, std::string_view name) {
  if (!is_identifier(name)) {
    return fail("the table name must be a C++ identifier: " + std::string(name));
  }
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return fail("failed to read folder " + display(folder) + ": " + os_error(ec.value()));
  if (!fs::is_directory(root, ec)) {
    return fail("failed to read folder " + display(folder) + ": " + os_error(ENOTDIR));
  }
  std::vector<File> files;
  if (auto done = collect(root, root, "", files); !done) return done;
  std::ranges::sort(files, {}, &File::key);
  if (!std::ranges::binary_search(files, std::string("/index.html"), {}, &File::key)) {
    return fail("no index.html in " + display(folder) +
                ": the asset table must always hold the page");
  }

  std::string text =
      "// Generated by nuvek-embed-assets; do not edit.\n"
      "#include \"shell/assets.h\"\n\n"
      "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
      "namespace {\n\n";
  std::string entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto bytes = nuvek::model::read_file(files[i].source);
    if (!bytes) return fail(std::move(bytes.error()));
    auto packed = compress(*bytes, files[i].source);
    if (!packed) return fail(std::move(packed.error()));
    std::string id = "data" + std::to_string(i);
    text += "constexpr char " + id + "[] =\n    ";
    append_literal(text, *packed);
    text += ";\n\n";
    entries += "    {std::string_view(";
    append_literal(entries, files[i].key);
    entries += ", " + std::to_string(files[i].key.size()) + "), std::string_view(" + id + ", " +
               std::to_string(packed->size()) + "), " + std::to_string(bytes->size()) + "},\n";
  }
  text += "constexpr nuvek::shell::AssetEntry entries[] = {\n" + entries +
          "};\n\n"
          "}  // namespace\n\n"
          "namespace nuvek::shell::embedded {\n"
          "extern const AssetTable " +
          std::string(name) + ";\nconstinit const AssetTable " + std::string(name) +
          "{entries};\n}  // namespace nuvek::shell::embedded\n";

  if (auto made =
          nuvek::model::create_dir_all(output.parent_path().empty() ? "." : output.parent_path());
      !made) {
    return made;
  }
  return nuvek::model::write_text_file(output, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nuvek-embed-assets <folder> <output.cpp> <table-name>\n");
    return 2;
  }
  if (auto done = embed(argv[1], argv[2], argv[3]); !done) {
    std::fprintf(stderr, "nuvek-embed-assets: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
