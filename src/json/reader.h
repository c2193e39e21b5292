#pragma once
// A validating pull reader over UTF-8 JSON text.
//
// The first failure is kept: every later call fails as well, so a caller may chain reads and
// look at ok() once. Line and column are computed only when a failure is reported.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
  bool ok() const noexcept { return !failed_; }
  const std::string& error() const noexcept { return error_; }

  // Records `message` at the current place (the first failure wins); always false.
  bool fail(std::string_view message);
  // Records `message` with the next significant byte counted as read (it is the one that could
  // not be taken); always false.
  bool fail_next(std::string_view message);
  // "invalid type: {what is at the cursor}, expected {expected}".
  bool fail_type(std::string_view expected);

  // The next significant byte without consuming it; 0 at the end of the text or after a failure.
  char peek() noexcept {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }

  bool begin_object() {
    if (p_ < end_ && *p_ == '{' && depth_ < max_depth) {
      ++p_;
      first_[++depth_] = true;
      return true;
    }
    return begin_object_slow();
  }
  // Moves to the next member of the innermost object and sets `key` (valid until the next call).
  // False at the closing brace or on failure; ok() tells which.
  bool next_member(std::string_view& key) {
    if (p_ < end_ && *p_ == '}') return close_object();
    return next_member_slow(key, std::string_view());
  }
  // The same, quicker when the key is `expected` (printable ASCII without '"' and '\\'): `key`
  // is then `expected` itself, with the same data pointer.
  [[gnu::always_inline]] bool next_member(std::string_view& key, std::string_view expected) {
    // Compact text with the expected key next is taken here; all else, failures included (the
    // cursor is then at the end), by the full version.
    bool first = first_[depth_];
    std::size_t skip = first ? 0 : 1;
    std::size_t n = expected.size();
    if (n > 0 && static_cast<std::size_t>(end_ - p_) > skip + n + 2 && (first || *p_ == ',')) {
      const char* q = p_ + skip;
      if (q[0] == '"' && q[n + 1] == '"' && q[n + 2] == ':' && same_bytes(q + 1, expected)) {
        first_[depth_] = false;
        key = expected;
        p_ = q + n + 3;
        return true;
      }
    }
    if (p_ < end_ && *p_ == '}') return close_object();
    return next_member_slow(key, expected);
  }
  bool begin_array();
  // Moves to the next element of the innermost array; false at ']' or on failure.
  bool next_element() {
    if (end_ - p_ >= 2) {  // an element needs more than one byte after it
      bool& first = first_[depth_];
      if (first && !is_ws(*p_) && *p_ != ']') {
        first = false;
        return true;
      }
      if (!first && *p_ == ',' && !is_ws(p_[1]) && p_[1] != ']') {
        ++p_;
        return true;
      }
    }
    return next_element_slow();
  }

  // The cursor as an offset into the text, and the bytes after it.
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t bytes_left() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  // How deep the cursor is in arrays and objects: 1 inside the top-level one.
  int depth() const noexcept { return depth_; }
  // The length of the last list of `kind` (its reader's tag) read at `depth`, as its reader
  // recorded it; 0 when the last one there was of another kind.
  std::size_t list_length(int depth, const void* kind) const noexcept {
    return lists_[depth].kind == kind ? lists_[depth].length : 0;
  }
  void record_list_length(int depth, const void* kind, std::size_t n) noexcept {
    lists_[depth] = {kind, static_cast<uint32_t>(std::min<std::size_t>(n, UINT32_MAX))};
  }

  bool read_string(std::string& out) {
    if (p_ < end_ && *p_ == '"') return take_string(out);
    return read_string_slow(out);
  }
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
    uint64_t digits;  // all digits as one integer, point left out, when `exact`
    int scale;        // the value is digits * 10^scale, when `exact`
    bool exact;       // at most 19 digits and a moderate exponent
    bool integer;     // no fraction and no exponent
    bool negative;
  };

  static bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  // Whether the bytes at p are `s`: eight at a time, the last word overlapping the one before.
  // Keys are short, and known at compile time where this is inlined.
  [[gnu::always_inline]] static bool same_bytes(const char* p, std::string_view s) noexcept {
    std::size_t n = s.size();
    if (n < 8) {
      for (char c : s) {
        if (*p++ != c) return false;
      }
      return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word(p + i) != word(s.data() + i)) return false;
    }
    return word(p + n - 8) == word(s.data() + n - 8);
  }
  static uint64_t word(const char* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  void skip_ws() noexcept {
    while (p_ < end_ && is_ws(*p_))
      ++p_;
  }
  bool close_object() noexcept {
    ++p_;
    --depth_;
    return false;
  }
  bool begin_object_slow();
  bool next_member_slow(std::string_view& key, std::string_view expected);
  bool next_element_slow();
  bool read_string_slow(std::string& out);
  bool take_string(std::string& out);
  bool fail_at(const char* where, std::string_view message);
  bool expect_value_start();
  bool member_tail(bool first);
  bool scan_string(std::string_view& view, std::string& scratch);
  bool scan_escaped(const char* start, const char* q, std::string_view& view, std::string& scratch);
  bool scan_number(Number& n);
  bool scan_literal(std::string_view word);
  bool to_double(const Number& n, double& out);
  // Integer text to magnitude; false when it does not fit 64 bits.
  static bool magnitude(const Number& n, uint64_t& out) noexcept;
  bool integer_fits(const Number& n, uint64_t& mag) const noexcept;
  bool read_integer(uint64_t max_positive, uint64_t max_negative, std::string_view type,
                    bool& negative, uint64_t& mag);
  bool push();
  bool skip_any();

  const char* begin_;
  const char* p_;
  const char* end_;
  Mode mode_;
  bool failed_ = false;
  int depth_ = 0;
  std::array<bool, max_depth + 1> first_{};
  struct ListSeen {
    const void* kind = nullptr;
    uint32_t length = 0;
  };
  std::array<ListSeen, max_depth + 1> lists_{};
  std::string error_;
  std::string key_scratch_;
  std::string skip_scratch_;
};

}  // namespace nuvek::json
