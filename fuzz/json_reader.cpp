// libFuzzer target for the JSON reader. Whatever the input, the reader must not crash, hang or
// read outside it, and these must hold:
//   - a failure always has a message; text mode appends a place that lies inside the text,
//     argument mode appends none;
//   - reading a record in text mode and in argument mode succeeds or fails alike, with the same
//     message apart from the place (over-long array forms excepted);
//   - a text that reads as a record is valid JSON to skip_value, and slice_value gives it back;
//   - what was read, written compact or indented, reads back and writes the same text again;
//   - numbers and strings read back to the same bits after being written.
// No <expected> here: clang 14 with libstdc++ 12 has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace fuzz {

struct Point {
  std::string date;
  double nav = 0;
  std::optional<double> extra;
  bool operator==(const Point&) const = default;
};

struct Fund {
  std::string code;
  std::string name;
  std::vector<Point> history;
  uint64_t rank = 0;
  uint32_t months = 0;
  int64_t delta = 0;
  std::optional<std::string> note;
  std::vector<std::vector<double>> grid;
  bool active = false;
  bool operator==(const Fund&) const = default;
};

}  // namespace fuzz

template <>
struct nuvek::json::Describe<fuzz::Point> {
  using T = fuzz::Point;
  static constexpr std::string_view name = "Point";
  static constexpr auto fields =
      std::make_tuple(field("date", &T::date), field("nav", &T::nav), field("extra", &T::extra));
};

template <>
struct nuvek::json::Describe<fuzz::Fund> {
  using T = fuzz::Fund;
  static constexpr std::string_view name = "Fund";
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("name", &T::name), field("history", &T::history),
      field("rank", &T::rank), defaulted("months", &T::months), defaulted("delta", &T::delta),
      field("note", &T::note), defaulted("grid", &T::grid), defaulted("active", &T::active));
};

namespace {

using nuvek::json::Mode;
using nuvek::json::Reader;

void check(bool condition) {
  if (!condition) std::abort();
}

// The message without its " at line L column C", checking that the place lies in the text.
std::string_view without_place(std::string_view message, std::string_view text) {
  std::size_t at = message.rfind(" at line ");
  check(at != std::string_view::npos);
  std::string_view place = message.substr(at + 9);
  std::size_t column_at = place.find(" column ");
  check(column_at != std::string_view::npos);
  std::size_t line = std::strtoull(std::string(place.substr(0, column_at)).c_str(), nullptr, 10);
  std::size_t column = std::strtoull(std::string(place.substr(column_at + 8)).c_str(), nullptr, 10);
  std::size_t line_start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    line_start = text.find('\n', line_start);
    check(line_start != std::string_view::npos);
    ++line_start;
  }
  check(line >= 1 && line_start + column <= text.size());
  return message.substr(0, at);
}

template <class T>
void check_record(std::string_view text) {
  T in_text{};
  T in_argument{};
  std::string text_error;
  std::string argument_error;
  bool read = nuvek::json::read_text(text, in_text, text_error, Mode::text);
  bool read_argument = nuvek::json::read_text(text, in_argument, argument_error, Mode::argument);
  check(read == read_argument);
  if (!read) {
    check(!text_error.empty() && !argument_error.empty());
    check(argument_error.find(" at line ") == std::string::npos);
    std::string_view bare = without_place(text_error, text);
    check(bare == argument_error || bare == "trailing characters");
    return;
  }
  check(in_text == in_argument);

  Reader skipper(text);
  std::string_view slice;
  check(skipper.slice_value(slice) && skipper.finish());
  std::size_t first = text.find_first_not_of(" \t\r\n");
  check(slice == text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first));

  for (const std::string& written :
       {nuvek::json::write_compact(in_text), nuvek::json::write_indented(in_text)}) {
    T back{};
    std::string error;
    check(nuvek::json::read_text(written, back, error));
    check(back == in_text);
    check(nuvek::json::write_compact(back) == nuvek::json::write_compact(in_text));
  }
}

void check_scalars(std::string_view text) {
  {
    Reader r(text);
    double v;
    if (r.read_f64(v) && r.finish()) {
      char buf[32];
      std::size_t n = nuvek::json::format_double(v, buf);
      check(n <= sizeof buf);
      Reader back(std::string_view(buf, n));
      double w;
      check(back.read_f64(w) && back.finish());
      check(std::memcmp(&v, &w, sizeof v) == 0);
    }
  }
  {
    Reader r(text);
    std::string s;
    if (r.read_string(s) && r.finish()) {
      check(nuvek::json::is_valid_utf8(s));
      std::string back;
      std::string error;
      check(nuvek::json::read_text(nuvek::json::write_compact(s), back, error) && back == s);
    }
  }
  {
    Reader r(text, Mode::argument);
    if (!(r.skip_value() && r.finish())) check(!r.error().empty());
  }
  std::string_view trimmed = nuvek::json::trim_unicode_space(text);
  check(trimmed.size() <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_scalars(text);
  check_record<fuzz::Point>(text);
  check_record<fuzz::Fund>(text);
  check_record<std::vector<fuzz::Fund>>(text);
  check_record<std::vector<std::optional<int64_t>>>(text);
  return 0;
}
