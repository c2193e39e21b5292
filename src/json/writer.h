#pragma once
// JSON writer: compact (answers, payloads) or indented by two spaces (stored files).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/buffer_pool.h"

namespace nuvek::json {

// Shortest text that reads back to `v`, integral values with ".0", exponents without "+" or
// leading zeros; answers the length written to `out` (at most 32 bytes). Non-finite: "null".
std::size_t format_double(double v, char* out) noexcept;
std::string format_double(double v);

class Writer {
 public:
  explicit Writer(bool indented = false) : indented_(indented) {}
  Writer(Writer&&) = default;
  Writer& operator=(Writer&&) = default;
  // A large text not taken goes back to the buffer pool.
  ~Writer() { give_buffer(std::move(out_)); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  // A key that needs no escapes (printable ASCII without '"' and '\\'), such as a record's.
  void plain_key(std::string_view k) {
    separate();
    char* p = room(k.size() + 4);
    p[0] = '"';
    std::memcpy(p + 1, k.data(), k.size());
    std::memcpy(p + 1 + k.size(), indented_ ? "\": " : "\":", 3);
    size_ += k.size() + (indented_ ? 4 : 3);
    after_key_ = true;
  }

  // Text that ends in a key and its colon, such as ',"name":' (compact texts only): a record's
  // members are written through fragments made at compile time, each copied in one piece.
  void key_fragment(std::string_view text) {
    put(text);
    first_ = false;
    after_key_ = true;
  }
  bool indented() const noexcept { return indented_; }

  void string(std::string_view s) {
    separate();
    append_string(s);
  }
  void number(double v);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void boolean(bool v) {
    separate();
    put(v ? std::string_view("true") : std::string_view("false"));
  }
  void null() {
    separate();
    put("null");
  }
  // A value already written as compact JSON.
  void raw(std::string_view json) {
    separate();
    put(json);
  }

  const std::string& str() const {
    out_.resize(size_);
    return out_;
  }
  std::string take() {
    out_.resize(size_);
    size_ = 0;
    return std::move(out_);
  }
  void reserve(std::size_t n) {
    if (out_.size() < n) extend(n);
  }

 private:
  // The text is out_[0, size_); the rest of out_ is room to write into, so that small pieces
  // are copied in place rather than appended one library call at a time.
  char* room(std::size_t n) {
    if (out_.size() - size_ < n) grow(n);
    return out_.data() + size_;
  }
  void grow(std::size_t n);
  // Makes out_ `n` bytes long without clearing the room: zeroing a large guess would cost a pass
  // over memory (and its page faults) that the writes make again anyway. Large sizes come from
  // the buffer pool.
  void extend(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(std::string_view s) {
    char* p = room(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an empty view may have no data
    size_ += s.size();
  }
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) put(',');
    first_ = false;
    if (indented_) newline();
  }
  void open(char c) {
    separate();
    put(c);
    first_ = true;
    ++depth_;
  }
  void close(char c) {
    --depth_;
    if (!first_ && indented_) newline();
    put(c);
    first_ = false;
  }
  void newline() {
    std::size_t n = 1 + static_cast<std::size_t>(depth_) * 2;
    char* p = room(n);
    p[0] = '\n';
    std::memset(p + 1, ' ', n - 1);
    size_ += n;
  }
  void append_string(std::string_view s);

  mutable std::string out_;
  std::size_t size_ = 0;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  bool indented_;
};

}  // namespace nuvek::json
