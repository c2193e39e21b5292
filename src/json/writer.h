#pragma once
// JSON writer: compact (answers, payloads) or indented by two spaces (stored files).
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvek::json {

// Shortest text that reads back to `v`, integral values with ".0", exponents without "+" or
// leading zeros; answers the length written to `out` (at most 32 bytes). Non-finite: "null".
std::size_t format_double(double v, char* out) noexcept;
std::string format_double(double v);

class Writer {
 public:
  explicit Writer(bool indented = false) : indented_(indented) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void string(std::string_view s) {
    separate();
    append_string(s);
  }
  void number(double v);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
  }
  void null() {
    separate();
    out_ += "null";
  }
  // A value already written as compact JSON.
  void raw(std::string_view json) {
    separate();
    out_ += json;
  }

  const std::string& str() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) out_ += ',';
    first_ = false;
    if (indented_) newline();
  }
  void open(char c) {
    separate();
    out_ += c;
    first_ = true;
    ++depth_;
  }
  void close(char c) {
    --depth_;
    if (!first_ && indented_) newline();
    out_ += c;
    first_ = false;
  }
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void append_string(std::string_view s);

  std::string out_;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  bool indented_;
};

}  // namespace nuvek::json
