/*
 * Keeps the watch list in fund_config.json and answers its commands. Each command loads the list,
 * checks or changes it, saves it and answers with the compact array. Saving reloads the stored
 * file first, so a file that no longer parses is never overwritten. Reading accepts an object with
 * a funds key or a bare array, but writing always produces the object.
 */
#include "model/fund_config.h"

#include <string_view>
#include <unordered_set>

#include "json/buffer_pool.h"
#include "json/utf8.h"
#include "model/data_dir.h"
#include "model/files.h"

namespace nuvek::model {

Result<std::filesystem::path> fund_config_path() {
  auto dir = data_dir();
  if (!dir) return dir;
  return *dir / "fund_config.json";
}

Result<std::vector<FundConfigItem>> load_fund_config() {
  if (auto dir = create_data_dir(); !dir) return fail(dir.error());
  auto file = fund_config_path();
  if (!file) return fail(file.error());
  if (!path_exists(*file)) return std::vector<FundConfigItem>{};
  auto text = read_text_file(*file);
  if (!text) return fail(text.error());
  // Leading whitespace is trimmed first, so a bare array with blank lines or spaces before it is
  // still seen as the older form.
  std::string_view trimmed = json::trim_unicode_space(*text);
  std::string error;
  if (trimmed.starts_with('[')) {
    // The older form: a bare array of items.
    std::vector<FundConfigItem> items;
    bool read = json::read_text(trimmed, items, error);
    // trimmed points into the text, so its buffer is handed back only after read_text has finished
    // with it.
    json::give_buffer(std::move(*text));
    if (!read) return fail("failed to parse legacy fund config array: " + error);
    return items;
  }
  FundConfigDocument document;
  bool read = json::read_text(trimmed, document, error);
  json::give_buffer(std::move(*text));
  if (!read) return fail("failed to parse fund config: " + error);
  return std::move(document.funds);
}

Status save_fund_config(const std::vector<FundConfigItem>& items) {
  // A stored file that does not load is never overwritten.
  if (auto loaded = load_fund_config(); !loaded) return fail(loaded.error());
  auto file = fund_config_path();
  if (!file) return fail(file.error());
  json::Writer w(true);
  w.begin_object();
  w.key("funds");
  json::write_value(w, items);
  w.end_object();
  return write_text_file(*file, w.str());
}

namespace {

// Room for the compact text of `items` without escapes: a long list is written in one buffer
// rather than copied through every doubling of it.
json::Writer sized_writer(const std::vector<FundConfigItem>& items) {
  // Starts from 16 bytes of slack, and each item adds its two strings plus the sizeof of the fixed
  // text, which is 23 with its terminator. A 6-byte code and a 12-byte name add 41, so two such
  // items reserve 98 bytes.
  std::size_t size = 16;
  for (const auto& item : items)
    size += item.code.size() + item.name.size() + sizeof R"({"code":"","name":""},)";
  json::Writer w(false);
  w.reserve(size);
  return w;
}

}  // namespace

std::string write_fund_config_items(const std::vector<FundConfigItem>& items) {
  json::Writer w = sized_writer(items);
  json::write_value(w, items);
  return w.take();
}

Result<std::string> add_fund_config(std::string_view code, std::string_view name) {
  auto items = load_fund_config();
  if (!items) return fail(items.error());
  std::string_view trimmed = json::trim_unicode_space(code);
  if (trimmed.empty()) return fail("fund code cannot be empty");
  for (const auto& item : *items) {
    // The trimmed code is compared byte for byte with the codes as they are stored.
    if (item.code == trimmed) return fail("fund code already exists: " + std::string(trimmed));
  }
  // The new entry goes to the end of the list, with its code and name trimmed.
  items->push_back({std::string(trimmed), std::string(json::trim_unicode_space(name))});
  if (auto saved = save_fund_config(*items); !saved) return fail(saved.error());
  return write_fund_config_items(*items);
}

Result<std::string> delete_fund_config(std::string_view code) {
  auto items = load_fund_config();
  if (!items) return fail(items.error());
  std::string_view trimmed = json::trim_unicode_space(code);
  // Every entry with that code is removed, not only the first one; removed counts them.
  auto removed = std::erase_if(*items, [&](const FundConfigItem& i) { return i.code == trimmed; });
  if (removed == 0) return fail("fund code not found: " + std::string(trimmed));
  if (auto saved = save_fund_config(*items); !saved) return fail(saved.error());
  return write_fund_config_items(*items);
}

Result<std::vector<FundConfigItem>> checked_fund_config_entries(
    const std::vector<FundConfigItem>& entries) {
  std::vector<FundConfigItem> kept;
  kept.reserve(entries.size());
  // The views point into entries, not into kept, so they stay valid however kept grows. For
  // example, the codes " A " and then "A" both trim to A, so the second one fails.
  std::unordered_set<std::string_view> seen;  // trimmed codes, viewing into `entries`
  seen.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string_view code = json::trim_unicode_space(entry.code);
    if (code.empty()) return fail("fund code cannot be empty");
    if (!seen.insert(code).second) {
      return fail("duplicate fund code found: " + std::string(code));
    }
    kept.push_back({std::string(code), std::string(json::trim_unicode_space(entry.name))});
  }
  return kept;
}

Result<std::string> replace_fund_config(const std::vector<FundConfigItem>& entries) {
  // Nothing is saved unless every entry passes the checks.
  auto kept = checked_fund_config_entries(entries);
  if (!kept) return fail(std::move(kept.error()));
  if (auto saved = save_fund_config(*kept); !saved) return fail(saved.error());
  return write_fund_config_items(*kept);
}

Result<std::string> get_fund_config() {
  auto items = load_fund_config();
  if (!items) return fail(items.error());
  // Wrapping the list gives this answer the {"funds":[...]} form, not the bare array that the
  // other commands answer with.
  FundConfigDocument document{std::move(*items)};
  json::Writer w = sized_writer(document.funds);
  json::write_value(w, document);
  return w.take();
}

}  // namespace nuvek::model
