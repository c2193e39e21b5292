#pragma once
// Records and their JSON forms. One field table per record drives both reading and writing:
//
//   template <> struct nuvek::json::Describe<PricePoint> {
//     static constexpr std::string_view name = "PricePoint";
//     static constexpr auto fields = std::make_tuple(field("date", &PricePoint::date),
//                                                    field("nav", &PricePoint::nav));
//   };
//
// A record reads from an object (keys matched exactly, unknown keys read over, a repeated key
// fails, missing keys take their default or fail in declaration order) or from an array of its
// fields in declaration order. It is written as an object with every key in declaration order.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace nuvek::json {

template <class T>
struct Describe;

template <class T>
concept Record = requires {
  Describe<T>::name;
  Describe<T>::fields;
};

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  bool defaulted;  // an absent key keeps the value the record was constructed with
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}
template <class C, class M>
constexpr Field<C, std::optional<M>> field(std::string_view key, std::optional<M> C::*member) {
  return {key, member, true};
}
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member) {
  return {key, member, true};
}

// ---- reading ----

inline bool read_value(Reader& r, std::string& v) {
  return r.read_string(v);
}
inline bool read_value(Reader& r, double& v) {
  return r.read_f64(v);
}
inline bool read_value(Reader& r, int64_t& v) {
  return r.read_i64(v);
}
inline bool read_value(Reader& r, uint64_t& v) {
  return r.read_u64(v);
}
inline bool read_value(Reader& r, uint32_t& v) {
  return r.read_u32(v);
}
inline bool read_value(Reader& r, bool& v) {
  return r.read_bool(v);
}

template <Record T>
bool read_value(Reader& r, T& v);

template <class T>
bool read_value(Reader& r, std::optional<T>& v) {
  if (r.take_null()) {
    v.reset();
    return true;
  }
  return read_value(r, v.emplace());
}

// The tag by which a reader remembers the length of the last list of T at a depth.
template <class T>
inline constexpr char list_kind = 0;

// Room for a list's elements once its first is read, so that a long list grows into one block
// instead of through every doubling. The top-level list of a text (a whole answer) takes as many
// as the rest of the text holds at the first one's size, and a quarter more for later elements
// a little longer; an inner list as many as the list of the same elements before it at its depth
// held (the histories of one answer are alike). Never more room than four times the text left.
template <class T>
void reserve_like_first(const Reader& r, std::vector<T>& v, int depth, std::size_t first_bytes) {
  std::size_t want = r.list_length(depth, &list_kind<T>);
  if (depth == 1) {
    std::size_t left = r.bytes_left() / std::max<std::size_t>(first_bytes, 1);
    want = v.size() + left + left / 4;
  }
  std::size_t bound = v.size() + r.bytes_left() / (sizeof(T) / 4 + 1);
  v.reserve(std::min(want, bound));
}

template <class T>
bool read_value(Reader& r, std::vector<T>& v) {
  if (r.peek() != '[') return r.fail_type("a sequence");
  if (!r.begin_array()) return false;
  v.clear();
  const int depth = r.depth();
  while (r.next_element()) {
    std::size_t start = r.offset();
    if (!read_value(r, v.emplace_back())) return false;
    if (v.size() == 1) reserve_like_first(r, v, depth, r.offset() - start);
  }
  r.record_list_length(depth, &list_kind<T>, v.size());
  return r.ok();
}

namespace detail {

template <Record T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;

template <Record T, std::size_t... I>
constexpr auto make_keys(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Describe<T>::fields).key...};
}
template <Record T, std::size_t... I>
constexpr auto make_defaulted(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{std::get<I>(Describe<T>::fields).defaulted...};
}
template <Record T, std::size_t I>
constexpr auto& member_of(T& v) {
  return v.*(std::get<I>(Describe<T>::fields).member);
}

// Reads field `i` of `v`; a chain of compares rather than a table of pointers lets each field's
// reader be inlined.
template <Record T>
bool read_field(Reader& r, T& v, std::size_t i) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I && (ok = read_value(r, member_of<T, I>(v)), true)) || ...);
    return ok;
  }
  (std::make_index_sequence<field_count<T>>{});
}

// Keys are matched as raw bytes, which needs keys that JSON writes without escapes.
template <std::size_t N>
constexpr bool plain_keys(const std::array<std::string_view, N>& keys) {
  for (std::string_view k : keys) {
    for (char c : k) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
  }
  return true;
}

template <Record T>
struct Table {
  static constexpr std::size_t size = field_count<T>;
  static_assert(size <= 64);
  static constexpr auto keys = make_keys<T>(std::make_index_sequence<size>{});
  static constexpr auto defaulted = make_defaulted<T>(std::make_index_sequence<size>{});
  static_assert(plain_keys(keys));
  static constexpr uint64_t required = [] {
    uint64_t mask = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (!defaulted[i]) mask |= uint64_t{1} << i;
    }
    return mask;
  }();
};

std::string struct_name(std::string_view name);
bool fail_missing(Reader& r, std::string_view key);
bool fail_duplicate(Reader& r, std::string_view key);
bool fail_length(Reader& r, std::size_t n, std::string_view name, std::size_t fields);
// An array form with elements left over after the last field.
bool fail_too_long(Reader& r, std::size_t fields);

// Reads field I when the next member has its key; false otherwise, with `more` telling whether a
// member was read up to its value.
template <Record T, std::size_t I>
bool read_next_in_order(Reader& r, T& v, std::string_view& key, bool& more) {
  constexpr std::string_view expected = Table<T>::keys[I];
  more = r.next_member(key, expected);
  return more && key.data() == expected.data() && read_value(r, member_of<T, I>(v));
}

// The members of an object after its '{'. Members in declaration order, the usual case, are
// read straight through with each key known at compile time; from the first other key on,
// keys are looked up.
template <Record T>
bool read_members(Reader& r, T& v) {
  using Tbl = Table<T>;
  std::string_view key;
  std::size_t done = 0;  // fields [0, done) were read in order
  bool more = false;     // `key` is a member still to be read
  bool all_in_order = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((read_next_in_order<T, I>(r, v, key, more) && (++done, true)) && ...);
  }
  (std::make_index_sequence<Tbl::size>{});
  if (!r.ok()) return false;
  if (all_in_order) more = r.next_member(key);
  uint64_t seen = done == 64 ? ~uint64_t{0} : (uint64_t{1} << done) - 1;
  std::size_t hint = done;
  while (more) {
    bool in_order = hint < Tbl::size && key == Tbl::keys[hint];
    std::size_t i = in_order ? hint : Tbl::size;
    if (i == Tbl::size) {
      for (std::size_t j = 0; j < Tbl::size; ++j) {
        if (Tbl::keys[j] == key) {
          i = j;
          break;
        }
      }
    }
    if (i == Tbl::size) {
      if (!r.skip_value()) return false;
    } else {
      if (seen & (uint64_t{1} << i)) return fail_duplicate(r, key);
      seen |= uint64_t{1} << i;
      if (!read_field(r, v, i)) return false;
      hint = i + 1;
    }
    more = r.next_member(key, hint < Tbl::size ? Tbl::keys[hint] : std::string_view());
  }
  if (!r.ok()) return false;
  if (uint64_t missing = Tbl::required & ~seen) {
    return fail_missing(r, Tbl::keys[std::countr_zero(missing)]);
  }
  return true;
}

}  // namespace detail

template <Record T>
bool read_value(Reader& r, T& v) {
  using Tbl = detail::Table<T>;
  char c = r.peek();
  if (c == '{') return r.begin_object() && detail::read_members(r, v);
  if (c == '[') {
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < Tbl::size; ++i) {
      if (!r.next_element()) {
        if (!r.ok()) return false;
        for (std::size_t j = i; j < Tbl::size; ++j) {
          if (!Tbl::defaulted[j]) return detail::fail_length(r, j, Describe<T>::name, Tbl::size);
        }
        return true;
      }
      if (!detail::read_field(r, v, i)) return false;
    }
    if (r.next_element()) return detail::fail_too_long(r, Tbl::size);
    return r.ok();
  }
  return r.fail_type(detail::struct_name(Describe<T>::name));
}

// Reads one whole text as `T`: the value, then nothing but white space.
template <class T>
bool read_text(std::string_view text, T& out, std::string& error, Mode mode = Mode::text) {
  Reader r(text, mode);
  if (read_value(r, out) && r.finish()) return true;
  error = r.error();
  return false;
}

// ---- writing ----

inline void write_value(Writer& w, const std::string& v) {
  w.string(v);
}
inline void write_value(Writer& w, std::string_view v) {
  w.string(v);
}
inline void write_value(Writer& w, double v) {
  w.number(v);
}
inline void write_value(Writer& w, int64_t v) {
  w.integer(v);
}
inline void write_value(Writer& w, uint64_t v) {
  w.unsigned_integer(v);
}
inline void write_value(Writer& w, uint32_t v) {
  w.unsigned_integer(v);
}
inline void write_value(Writer& w, bool v) {
  w.boolean(v);
}

template <Record T>
void write_value(Writer& w, const T& v);

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v)
    write_value(w, e);
  w.end_array();
}

namespace detail {

// ',"key":' for member I of T (no comma for the first), spelled out at compile time.
template <Record T, std::size_t I>
struct KeyFragment {
  static constexpr std::string_view key = Table<T>::keys[I];
  static constexpr std::size_t size = key.size() + 3 + (I > 0 ? 1 : 0);
  static constexpr std::array<char, size> text = [] {
    std::array<char, size> a{};
    std::size_t n = 0;
    if (I > 0) a[n++] = ',';
    a[n++] = '"';
    for (char c : key)
      a[n++] = c;
    a[n++] = '"';
    a[n++] = ':';
    return a;
  }();
  static constexpr std::string_view view{text.data(), size};
};

}  // namespace detail

template <Record T>
void write_value(Writer& w, const T& v) {
  static_assert(detail::plain_keys(detail::Table<T>::keys));
  w.begin_object();
  if (w.indented()) {
    std::apply(
        [&](const auto&... f) { ((w.plain_key(f.key), write_value(w, v.*(f.member))), ...); },
        Describe<T>::fields);
  } else {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((w.key_fragment(detail::KeyFragment<T, I>::view),
        write_value(w, v.*(std::get<I>(Describe<T>::fields).member))),
       ...);
    }
    (std::make_index_sequence<detail::Table<T>::size>{});
  }
  w.end_object();
}

template <class T>
std::string write_compact(const T& v) {
  Writer w(false);
  write_value(w, v);
  return w.take();
}

template <class T>
std::string write_indented(const T& v) {
  Writer w(true);
  write_value(w, v);
  return w.take();
}

// Whether every number in `v` is finite (a non-finite number would be written as null and not
// read back); `path` names the first that is not, e.g. "holdings[0].shares".
bool all_finite(double v, std::string& path);
inline bool all_finite(const std::string&, std::string&) {
  return true;
}
inline bool all_finite(int64_t, std::string&) {
  return true;
}
inline bool all_finite(uint64_t, std::string&) {
  return true;
}
inline bool all_finite(uint32_t, std::string&) {
  return true;
}
inline bool all_finite(bool, std::string&) {
  return true;
}

template <Record T>
bool all_finite(const T& v, std::string& path);

template <class T>
bool all_finite(const std::optional<T>& v, std::string& path) {
  return !v || all_finite(*v, path);
}

template <class T>
bool all_finite(const std::vector<T>& v, std::string& path) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!all_finite(v[i], path)) {
      path.insert(0, "[" + std::to_string(i) + "]" + (path.empty() || path[0] == '[' ? "" : "."));
      return false;
    }
  }
  return true;
}

template <Record T>
bool all_finite(const T& v, std::string& path) {
  return std::apply(
      [&](const auto&... f) {
        return ((all_finite(v.*(f.member), path) ||
                 (path.insert(0, std::string(f.key) + (path.empty() || path[0] == '[' ? "" : ".")),
                  false)) &&
                ...);
      },
      Describe<T>::fields);
}

}  // namespace nuvek::json
