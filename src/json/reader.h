#pragma once
// A validating pull reader over UTF-8 JSON text.
//
// The first failure is kept: every later call fails as well, so a caller may chain reads and
// look at ok() once. Line and column are computed only when a failure is reported.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvek::json {

// Text mode reads a file or an answer body: messages get " at line L column C". Argument mode
// reads one command argument: no place, and over-long arrays are reported by their length.
enum class Mode : uint8_t { text, argument };

class Reader {
 public:
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view text, Mode mode = Mode::text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), mode_(mode) {}

  Mode mode() const noexcept { return mode_; }
  bool ok() const noexcept { return error_.empty(); }
  const std::string& error() const noexcept { return error_; }

  // Records `message` at the current place (the first failure wins); always false.
  bool fail(std::string_view message);
  // "invalid type: {what is at the cursor}, expected {expected}".
  bool fail_type(std::string_view expected);

  // The next significant byte without consuming it; 0 at the end of the text or after a failure.
  char peek() noexcept {
    skip_ws();
    return p_ < end_ && ok() ? *p_ : '\0';
  }

  bool begin_object();
  // Moves to the next member of the innermost object and sets `key` (valid until the next call).
  // False at the closing brace or on failure; ok() tells which.
  bool next_member(std::string_view& key);
  bool begin_array();
  // Moves to the next element of the innermost array; false at ']' or on failure.
  bool next_element();

  bool read_string(std::string& out);
  bool read_f64(double& out);
  bool read_i64(int64_t& out);
  bool read_u64(uint64_t& out);
  bool read_u32(uint32_t& out);
  bool read_bool(bool& out);
  // Consumes a null if one is next.
  bool take_null();
  // Reads over one value of any kind, validating it.
  bool skip_value();
  // Reads over one value and answers its text.
  bool slice_value(std::string_view& out);
  // Only white space may follow the top-level value.
  bool finish();

 private:
  struct Number {
    const char* begin;
    const char* end;
    bool integer;   // no fraction and no exponent
    bool negative;
  };

  void skip_ws() noexcept {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool fail_at(const char* where, std::string_view message);
  bool expect_value_start();
  bool scan_string(std::string_view& view, std::string& scratch);
  bool scan_number(Number& n);
  bool scan_literal(std::string_view word);
  bool to_double(const Number& n, double& out);
  // Integer text to magnitude; false when it does not fit 64 bits.
  static bool magnitude(const Number& n, uint64_t& out) noexcept;
  bool read_integer(int64_t min, uint64_t max, std::string_view type, bool is_signed,
                    int64_t& out_signed, uint64_t& out_unsigned);
  bool push();
  bool skip_value_at(int depth_left);

  const char* begin_;
  const char* p_;
  const char* end_;
  Mode mode_;
  int depth_ = 0;
  std::array<bool, max_depth + 2> first_{};
  std::string error_;
  std::string key_scratch_;
};

}  // namespace nuvek::json
