#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/utf8.h"
#include "json/writer.h"

namespace nuvek::json {
namespace {

static_assert(std::endian::native == std::endian::little, "the string scan reads bytes as words");

constexpr std::string_view control_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";

std::string quoted_for_message(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

inline bool is_digit(char c) noexcept {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Plain string bytes need no attention: not '"', '\\', a control character or non-ASCII.
inline bool is_plain(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// Bit 7 set in each byte of `v` that is not plain. Borrows can mark bytes above the first such
// byte too, so only the lowest mark is exact, which is all the scan needs.
inline uint64_t non_plain_bytes(uint64_t v) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t quote = v ^ (ones * '"');
  uint64_t slash = v ^ (ones * '\\');
  return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (v - ones * 0x20) | v) & highs;
}

// The first byte in [q, end) that is not plain, or end.
inline const char* skip_plain(const char* q, const char* end) noexcept {
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    if (uint64_t marks = non_plain_bytes(v)) return q + (std::countr_zero(marks) >> 3);
    q += 8;
  }
  while (q < end && is_plain(*q))
    ++q;
  return q;
}

// A three-byte sequence led by E1..EC or EE..EF, which takes any continuation bytes: most of
// CJK text, checked here without the general decoder.
inline bool is_common_three_byte(const unsigned char* u, std::ptrdiff_t left) noexcept {
  return left >= 3 && (u[0] & 0xF0) == 0xE0 && u[0] != 0xE0 && u[0] != 0xED &&
         (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80;
}

// How many of the eight bytes of `v` are ASCII digits before the first that is not. A byte is a
// digit when its high nibble is 3 and adding 6 keeps it so; carries only reach bytes above the
// first non-digit.
inline int leading_digits(uint64_t v) noexcept {
  constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr uint64_t threes = 0x3030303030303030ULL;
  uint64_t non_digits = ((v & high) ^ threes) | (((v + 0x0606060606060606ULL) & high) ^ threes);
  return non_digits ? std::countr_zero(non_digits) >> 3 : 8;
}

// The value of the first k (1 to 8) digits of `v`: the digits moved to the top, the bytes below
// them zero, then pairs, fours and eights of digits combined in three multiplications.
inline uint64_t digits_value(uint64_t v, int k) noexcept {
  v = (v - 0x3030303030303030ULL) << (8 * (8 - k));
  v = v * 10 + (v >> 8);
  v = ((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
       ((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
      32;
  return v;
}

constexpr uint64_t powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                      100000, 1000000, 10000000, 100000000};

// Takes the digits from q on into `digits` (which wraps past 19 of them); answers their end.
inline const char* take_digits(const char* q, const char* end, uint64_t& digits) noexcept {
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    int k = leading_digits(v);
    if (k == 0) return q;
    digits = digits * powers_of_ten[k] + digits_value(v, k);
    q += k;
    if (k < 8) return q;
  }
  for (; q < end && is_digit(*q); ++q)
    digits = digits * 10 + static_cast<unsigned>(*q - '0');
  return q;
}

// Roughly log10 of the number's magnitude: enough to tell overflow from underflow.
int64_t decimal_exponent(const char* q, const char* end) noexcept {
  if (*q == '-') ++q;
  int64_t e = 0;
  bool point = false;
  bool nonzero = false;
  for (; q < end && *q != 'e' && *q != 'E'; ++q) {
    if (*q == '.') {
      point = true;
    } else if (nonzero || *q != '0') {
      nonzero = true;
      if (!point) ++e;
    } else if (point) {
      --e;
    }
  }
  if (q < end) {
    ++q;
    bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    int64_t x = 0;
    for (; q < end; ++q)
      x = std::min<int64_t>(x * 10 + (*q - '0'), int64_t{1} << 40);
    e += negative ? -x : x;
  }
  return e;
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 5^q for q in [-27, 55], normalised to 128 bits (top bit set): truncated for q >= 0, rounded up
// for q < 0. In this range the product below is always close enough to decide the rounding
// or to see that it cannot (Lemire, "Number parsing at a gigabyte per second", 2021).
constexpr int min_power_of_five = -27;
constexpr int max_power_of_five = 55;
constexpr uint64_t powers_of_five[][2] = {
    {0x9e74d1b791e07e48ULL, 0x775ea264cf55347eULL},  // 5^-27
    {0xc612062576589ddaULL, 0x95364afe032a819eULL},  // 5^-26
    {0xf79687aed3eec551ULL, 0x3a83ddbd83f52205ULL},  // 5^-25
    {0x9abe14cd44753b52ULL, 0xc4926a9672793543ULL},  // 5^-24
    {0xc16d9a0095928a27ULL, 0x75b7053c0f178294ULL},  // 5^-23
    {0xf1c90080baf72cb1ULL, 0x5324c68b12dd6339ULL},  // 5^-22
    {0x971da05074da7beeULL, 0xd3f6fc16ebca5e04ULL},  // 5^-21
    {0xbce5086492111aeaULL, 0x88f4bb1ca6bcf585ULL},  // 5^-20
    {0xec1e4a7db69561a5ULL, 0x2b31e9e3d06c32e6ULL},  // 5^-19
    {0x9392ee8e921d5d07ULL, 0x3aff322e62439fd0ULL},  // 5^-18
    {0xb877aa3236a4b449ULL, 0x09befeb9fad487c3ULL},  // 5^-17
    {0xe69594bec44de15bULL, 0x4c2ebe687989a9b4ULL},  // 5^-16
    {0x901d7cf73ab0acd9ULL, 0x0f9d37014bf60a11ULL},  // 5^-15
    {0xb424dc35095cd80fULL, 0x538484c19ef38c95ULL},  // 5^-14
    {0xe12e13424bb40e13ULL, 0x2865a5f206b06fbaULL},  // 5^-13
    {0x8cbccc096f5088cbULL, 0xf93f87b7442e45d4ULL},  // 5^-12
    {0xafebff0bcb24aafeULL, 0xf78f69a51539d749ULL},  // 5^-11
    {0xdbe6fecebdedd5beULL, 0xb573440e5a884d1cULL},  // 5^-10
    {0x89705f4136b4a597ULL, 0x31680a88f8953031ULL},  // 5^-9
    {0xabcc77118461cefcULL, 0xfdc20d2b36ba7c3eULL},  // 5^-8
    {0xd6bf94d5e57a42bcULL, 0x3d32907604691b4dULL},  // 5^-7
    {0x8637bd05af6c69b5ULL, 0xa63f9a49c2c1b110ULL},  // 5^-6
    {0xa7c5ac471b478423ULL, 0x0fcf80dc33721d54ULL},  // 5^-5
    {0xd1b71758e219652bULL, 0xd3c36113404ea4a9ULL},  // 5^-4
    {0x83126e978d4fdf3bULL, 0x645a1cac083126eaULL},  // 5^-3
    {0xa3d70a3d70a3d70aULL, 0x3d70a3d70a3d70a4ULL},  // 5^-2
    {0xccccccccccccccccULL, 0xcccccccccccccccdULL},  // 5^-1
    {0x8000000000000000ULL, 0x0000000000000000ULL},  // 5^0
    {0xa000000000000000ULL, 0x0000000000000000ULL},  // 5^1
    {0xc800000000000000ULL, 0x0000000000000000ULL},  // 5^2
    {0xfa00000000000000ULL, 0x0000000000000000ULL},  // 5^3
    {0x9c40000000000000ULL, 0x0000000000000000ULL},  // 5^4
    {0xc350000000000000ULL, 0x0000000000000000ULL},  // 5^5
    {0xf424000000000000ULL, 0x0000000000000000ULL},  // 5^6
    {0x9896800000000000ULL, 0x0000000000000000ULL},  // 5^7
    {0xbebc200000000000ULL, 0x0000000000000000ULL},  // 5^8
    {0xee6b280000000000ULL, 0x0000000000000000ULL},  // 5^9
    {0x9502f90000000000ULL, 0x0000000000000000ULL},  // 5^10
    {0xba43b74000000000ULL, 0x0000000000000000ULL},  // 5^11
    {0xe8d4a51000000000ULL, 0x0000000000000000ULL},  // 5^12
    {0x9184e72a00000000ULL, 0x0000000000000000ULL},  // 5^13
    {0xb5e620f480000000ULL, 0x0000000000000000ULL},  // 5^14
    {0xe35fa931a0000000ULL, 0x0000000000000000ULL},  // 5^15
    {0x8e1bc9bf04000000ULL, 0x0000000000000000ULL},  // 5^16
    {0xb1a2bc2ec5000000ULL, 0x0000000000000000ULL},  // 5^17
    {0xde0b6b3a76400000ULL, 0x0000000000000000ULL},  // 5^18
    {0x8ac7230489e80000ULL, 0x0000000000000000ULL},  // 5^19
    {0xad78ebc5ac620000ULL, 0x0000000000000000ULL},  // 5^20
    {0xd8d726b7177a8000ULL, 0x0000000000000000ULL},  // 5^21
    {0x878678326eac9000ULL, 0x0000000000000000ULL},  // 5^22
    {0xa968163f0a57b400ULL, 0x0000000000000000ULL},  // 5^23
    {0xd3c21bcecceda100ULL, 0x0000000000000000ULL},  // 5^24
    {0x84595161401484a0ULL, 0x0000000000000000ULL},  // 5^25
    {0xa56fa5b99019a5c8ULL, 0x0000000000000000ULL},  // 5^26
    {0xcecb8f27f4200f3aULL, 0x0000000000000000ULL},  // 5^27
    {0x813f3978f8940984ULL, 0x4000000000000000ULL},  // 5^28
    {0xa18f07d736b90be5ULL, 0x5000000000000000ULL},  // 5^29
    {0xc9f2c9cd04674edeULL, 0xa400000000000000ULL},  // 5^30
    {0xfc6f7c4045812296ULL, 0x4d00000000000000ULL},  // 5^31
    {0x9dc5ada82b70b59dULL, 0xf020000000000000ULL},  // 5^32
    {0xc5371912364ce305ULL, 0x6c28000000000000ULL},  // 5^33
    {0xf684df56c3e01bc6ULL, 0xc732000000000000ULL},  // 5^34
    {0x9a130b963a6c115cULL, 0x3c7f400000000000ULL},  // 5^35
    {0xc097ce7bc90715b3ULL, 0x4b9f100000000000ULL},  // 5^36
    {0xf0bdc21abb48db20ULL, 0x1e86d40000000000ULL},  // 5^37
    {0x96769950b50d88f4ULL, 0x1314448000000000ULL},  // 5^38
    {0xbc143fa4e250eb31ULL, 0x17d955a000000000ULL},  // 5^39
    {0xeb194f8e1ae525fdULL, 0x5dcfab0800000000ULL},  // 5^40
    {0x92efd1b8d0cf37beULL, 0x5aa1cae500000000ULL},  // 5^41
    {0xb7abc627050305adULL, 0xf14a3d9e40000000ULL},  // 5^42
    {0xe596b7b0c643c719ULL, 0x6d9ccd05d0000000ULL},  // 5^43
    {0x8f7e32ce7bea5c6fULL, 0xe4820023a2000000ULL},  // 5^44
    {0xb35dbf821ae4f38bULL, 0xdda2802c8a800000ULL},  // 5^45
    {0xe0352f62a19e306eULL, 0xd50b2037ad200000ULL},  // 5^46
    {0x8c213d9da502de45ULL, 0x4526f422cc340000ULL},  // 5^47
    {0xaf298d050e4395d6ULL, 0x9670b12b7f410000ULL},  // 5^48
    {0xdaf3f04651d47b4cULL, 0x3c0cdd765f114000ULL},  // 5^49
    {0x88d8762bf324cd0fULL, 0xa5880a69fb6ac800ULL},  // 5^50
    {0xab0e93b6efee0053ULL, 0x8eea0d047a457a00ULL},  // 5^51
    {0xd5d238a4abe98068ULL, 0x72a4904598d6d880ULL},  // 5^52
    {0x85a36366eb71f041ULL, 0x47a6da2b7f864750ULL},  // 5^53
    {0xa70c3c40a64e6c51ULL, 0x999090b65f67d924ULL},  // 5^54
    {0xd0cf4b50cfe20765ULL, 0xfff4b4e3f741cf6dULL},  // 5^55
};

// digits * 10^scale, correctly rounded, for 0 < digits < 2^64 and scale within the table: the
// Eisel-Lemire method, two 64-bit multiplications at most and no division. Within this range
// of scales an exact halfway case is recognised (and rounded to even), so no fallback is needed.
__extension__ using uint128 = unsigned __int128;

double eisel_lemire(uint64_t digits, int scale) noexcept {
  int lz = std::countl_zero(digits);
  uint64_t w = digits << lz;
  const uint64_t* power = powers_of_five[scale - min_power_of_five];
  auto first = static_cast<uint128>(w) * power[0];
  auto high = static_cast<uint64_t>(first >> 64);
  auto low = static_cast<uint64_t>(first);
  if ((high & 0x1FF) == 0x1FF) {  // the lower bits could still carry into the kept ones
    auto second = static_cast<uint64_t>((static_cast<uint128>(w) * power[1]) >> 64);
    low += second;
    if (second > low) ++high;
  }
  int upper = static_cast<int>(high >> 63);
  uint64_t mantissa = high >> (upper + 9);
  // floor(log2(10^scale)) + 63, plus the double's exponent bias.
  int exponent = (((152170 + 65536) * scale) >> 16) + 63 + upper - lz + 1023;
  if (low <= 1 && scale >= -4 && scale <= 23 && (mantissa & 3) == 1 &&
      (mantissa << (upper + 9)) == high) {
    mantissa &= ~uint64_t{1};  // exactly halfway: round to even, down
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= uint64_t{2} << 52) {
    mantissa = uint64_t{1} << 52;
    ++exponent;
  }
  mantissa &= ~(uint64_t{1} << 52);
  return std::bit_cast<double>(mantissa | static_cast<uint64_t>(exponent) << 52);
}

}  // namespace

bool Reader::fail_at(const char* where, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_.assign(message);
  if (mode_ == Mode::text) {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < where; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_ += " at line ";
    error_ += std::to_string(line);
    error_ += " column ";
    error_ += std::to_string(where - line_start);
  }
  p_ = end_;  // nothing more is read after a failure
  return false;
}

bool Reader::fail(std::string_view message) {
  return fail_at(p_, message);
}

bool Reader::fail_next(std::string_view message) {
  skip_ws();
  return fail_at(p_ < end_ ? p_ + 1 : p_, message);
}

bool Reader::fail_type(std::string_view expected) {
  if (failed_) return false;
  std::string found;
  const char* where = nullptr;  // containers are named where they open, scalars after them
  switch (peek()) {
    case '{':
      found = "map";
      where = p_ + 1;
      break;
    case '[':
      found = "sequence";
      where = p_ + 1;
      break;
    case 'n':
      if (!scan_literal("null")) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b;
      if (!read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = "string " + quoted_for_message(s);
      break;
    }
    default: {
      if (!expect_value_start()) return false;
      Number n{};
      if (!scan_number(n)) return false;
      uint64_t mag;
      if (integer_fits(n, mag)) {
        found = "integer `" + std::string(n.begin, n.end) + "`";
      } else {
        double d = 0;
        if (!to_double(n, d)) return false;
        found = "floating point `" + format_double(d) + "`";
      }
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_at(where ? where : p_, message);
}

inline bool Reader::expect_value_start() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
  char c = *p_;
  if (c == '"' || c == '{' || c == '[' || c == '-' || is_digit(c) || c == 't' || c == 'f' ||
      c == 'n')
    return true;
  return fail_at(p_ + 1, "expected value");
}

bool Reader::push() {
  if (depth_ >= max_depth) return fail("recursion limit exceeded");
  ++depth_;
  first_[depth_] = true;
  return true;
}

bool Reader::begin_object_slow() {
  if (!expect_value_start()) return false;
  if (*p_ != '{') return fail_type("a map");
  ++p_;
  return push();
}

// Takes what separates members, up to a key's opening quote; false at '}' or on failure.
inline bool Reader::member_tail(bool first) {
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*p_ != ',') return fail_at(p_ + 1, "expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ == '}') return fail_at(p_ + 1, "trailing comma");
  }
  if (*p_ != '"') return fail_at(p_ + 1, "key must be a string");
  return true;
}

bool Reader::next_member_slow(std::string_view& key, std::string_view expected) {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing an object");
  bool first = first_[depth_];
  first_[depth_] = false;
  if (!member_tail(first)) return false;
  std::size_t n = expected.size();
  if (n > 0 && static_cast<std::size_t>(end_ - p_) > n + 1 && p_[n + 1] == '"' &&
      same_bytes(p_ + 1, expected)) {
    key = expected;
    p_ += n + 2;
  } else if (!scan_string(key, key_scratch_)) {
    return false;
  }
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing an object");
  if (*p_ != ':') return fail_at(p_ + 1, "expected `:`");
  ++p_;
  return true;
}

bool Reader::begin_array() {
  if (!expect_value_start()) return false;
  if (*p_ != '[') return fail_type("a sequence");
  ++p_;
  return push();
}

bool Reader::next_element_slow() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (*p_ != ',') return fail_at(p_ + 1, "expected `,` or `]`");
  ++p_;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing a value");
  if (*p_ == ']') return fail_at(p_ + 1, "trailing comma");
  return true;
}

// At an opening quote. Sets `view` to the decoded text: a slice of the input when it holds no
// escape, else `scratch`.
inline bool Reader::scan_string(std::string_view& view, std::string& scratch) {
  const char* start = ++p_;
  const char* q = start;
  for (;;) {
    q = skip_plain(q, end_);
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') {
      view = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c == '\\') return scan_escaped(start, q, view, scratch);
    if (c < 0x20) return fail_at(q + 1, control_in_string);
    do {  // non-ASCII characters come in runs
      auto u = reinterpret_cast<const unsigned char*>(q);
      if (is_common_three_byte(u, end_ - q)) {
        q += 3;
        continue;
      }
      std::size_t n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      q += n;
    } while (q < end_ && static_cast<unsigned char>(*q) >= 0x80);
  }
}

// The rest of a string from its first backslash at `q`, decoded into `scratch`.
bool Reader::scan_escaped(const char* start, const char* q, std::string_view& view,
                          std::string& scratch) {
  auto hex4 = [&](uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (q == end_) return fail_at(q, "EOF while parsing a string");
      int d = hex_digit(*q++);
      if (d < 0) return fail_at(q, "invalid escape");
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    return true;
  };
  scratch.assign(start, q);
  for (;;) {
    const char* run = q;
    q = skip_plain(q, end_);
    scratch.append(run, q);
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c < 0x20) return fail_at(q + 1, control_in_string);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                    reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      scratch.append(q, n);
      q += n;
      continue;
    }
    ++q;  // the backslash
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    switch (*q++) {
      case '"':
        scratch += '"';
        break;
      case '\\':
        scratch += '\\';
        break;
      case '/':
        scratch += '/';
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(q, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed by the escape of a low one.
          for (char want : {'\\', 'u'}) {
            if (q == end_) return fail_at(q, "EOF while parsing a string");
            if (*q != want) return fail_at(q + 1, "unexpected end of hex escape");
            ++q;
          }
          uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return fail_at(q, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return fail_at(q, "invalid escape");
    }
  }
  view = scratch;
  p_ = q + 1;
  return true;
}

bool Reader::scan_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (p_ + i == end_) return fail_at(end_, "EOF while parsing a value");
    if (p_[i] != word[i]) return fail_at(p_ + i + 1, "expected ident");
  }
  p_ += word.size();
  return true;
}

// At '-' or a digit. Checks the JSON number grammar, which from_chars alone would not, and
// gathers the digits for the quick conversion.
[[gnu::always_inline]] inline bool Reader::scan_number(Number& n) {
  const char* q = p_;
  n.begin = q;
  n.negative = *q == '-';
  if (n.negative) ++q;
  if (q == end_) return fail_at(q, "EOF while parsing a value");
  uint64_t digits = 0;  // wraps beyond 19 digits, when it is no longer used
  const char* first_digit = q;
  if (*q == '0') {
    ++q;
    if (q < end_ && is_digit(*q)) return fail_at(q + 1, "invalid number");
  } else if (is_digit(*q)) {
    q = take_digits(q, end_, digits);
  } else {
    return fail_at(q + 1, "invalid number");
  }
  std::ptrdiff_t count = q - first_digit;
  int64_t scale = 0;
  n.integer = true;
  if (q < end_ && *q == '.') {
    n.integer = false;
    ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!is_digit(*q)) return fail_at(q + 1, "invalid number");
    const char* fraction = q;
    q = take_digits(q, end_, digits);
    count += q - fraction;
    scale = -(q - fraction);
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    n.integer = false;
    ++q;
    bool negative = q < end_ && *q == '-';
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!is_digit(*q)) return fail_at(q + 1, "invalid number");
    int64_t e = 0;
    for (; q < end_ && is_digit(*q); ++q)
      e = std::min<int64_t>(e * 10 + (*q - '0'), 1 << 20);
    scale += negative ? -e : e;
  }
  n.end = q;
  n.digits = digits;
  n.exact = count <= 19 && scale >= -1000 && scale <= 1000;
  n.scale = static_cast<int>(scale);
  p_ = q;
  return true;
}

bool Reader::magnitude(const Number& n, uint64_t& out) noexcept {
  const char* q = n.begin + (n.negative ? 1 : 0);
  uint64_t v = 0;
  for (; q < n.end; ++q) {
    auto d = static_cast<uint64_t>(*q - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// An integer that fits 64 bits, signed or unsigned; "-0" counts as floating point.
inline bool Reader::integer_fits(const Number& n, uint64_t& mag) const noexcept {
  if (!n.integer) return false;
  if (n.exact) {
    mag = n.digits;
  } else if (!magnitude(n, mag)) {
    return false;
  }
  return !n.negative || (mag != 0 && mag <= uint64_t{1} << 63);
}

[[gnu::always_inline]] inline bool Reader::to_double(const Number& n, double& out) {
  // Both factors exact, so one correctly rounded operation gives the correctly rounded value.
  if (n.exact && n.digits <= uint64_t{1} << 53 && n.scale >= -22 && n.scale <= 22) {
    double d = static_cast<double>(n.digits);
    d = n.scale < 0 ? d / exact_powers_of_ten[-n.scale] : d * exact_powers_of_ten[n.scale];
    out = n.negative ? -d : d;
    return true;
  }
  if (n.exact && n.integer) {  // the conversion rounds correctly
    double d = static_cast<double>(n.digits);
    out = n.negative ? -d : d;
    return true;
  }
  if (n.exact && n.digits != 0 && n.scale >= min_power_of_five && n.scale <= max_power_of_five) {
    double d = eisel_lemire(n.digits, n.scale);
    out = n.negative ? -d : d;
    return true;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(n.begin, n.end, v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `v` alone on underflow as on overflow.
    if (decimal_exponent(n.begin, n.end) > 0) return fail_at(n.end, "number out of range");
    out = n.negative ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != n.end) return fail_at(n.end, "invalid number");
  out = v;
  return true;
}

bool Reader::read_string_slow(std::string& out) {
  if (!expect_value_start()) return false;
  if (*p_ != '"') return fail_type("a string");
  return take_string(out);
}

bool Reader::take_string(std::string& out) {
  std::string_view view;
  if (!scan_string(view, out)) return false;
  if (view.data() == out.data()) return true;
  // Copied straight in: assign() would go through the general replace, which checks for overlap
  // and growth on every call. A string longer than the room is made anew (resize_and_overwrite
  // must not grow: in g++ 12 it then hands the callback the new capacity in place of the size).
  if (out.capacity() < view.size()) {
    out = std::string(view);
  } else {
    out.resize_and_overwrite(view.size(), [&](char* p, std::size_t n) {
      std::memcpy(p, view.data(), n);
      return n;
    });
  }
  return true;
}

bool Reader::read_f64(double& out) {
  if (p_ == end_ || (*p_ != '-' && !is_digit(*p_))) {  // not at a number in compact text
    if (!expect_value_start()) return false;
    if (*p_ != '-' && !is_digit(*p_)) return fail_type("f64");
  }
  Number n{};
  return scan_number(n) && to_double(n, out);
}

// An integer within [-max_negative, max_positive]. Numbers with a fraction or an exponent, "-0"
// and integers beyond 64 bits are floating point for this purpose.
bool Reader::read_integer(uint64_t max_positive, uint64_t max_negative, std::string_view type,
                          bool& negative, uint64_t& mag) {
  // Plain digits in range, the usual case, without the general number scan: no sign, no leading
  // zero, no fraction or exponent, and few enough digits not to wrap.
  if (p_ < end_ && is_digit(*p_)) {
    uint64_t digits = 0;
    const char* q = take_digits(p_, end_, digits);
    std::ptrdiff_t count = q - p_;
    if (count <= 19 && (count == 1 || *p_ != '0') &&
        (q == end_ || (*q != '.' && *q != 'e' && *q != 'E')) && digits <= max_positive) {
      negative = false;
      mag = digits;
      p_ = q;
      return true;
    }
  }
  if (p_ == end_ || (*p_ != '-' && !is_digit(*p_))) {  // not at a number in compact text
    if (!expect_value_start()) return false;
    if (*p_ != '-' && !is_digit(*p_)) return fail_type(type);
  }
  const char* start = p_;
  Number n{};
  if (!scan_number(n)) return false;
  if (!integer_fits(n, mag)) {
    p_ = start;
    return fail_type(type);
  }
  negative = n.negative;
  if (mag > (negative ? max_negative : max_positive)) {
    std::string message = "invalid value: integer `";
    message.append(n.begin, n.end);
    message += "`, expected ";
    message += type;
    return fail_at(n.end, message);
  }
  return true;
}

bool Reader::read_i64(int64_t& out) {
  bool negative = false;
  uint64_t mag = 0;
  if (!read_integer(std::numeric_limits<int64_t>::max(), uint64_t{1} << 63, "i64", negative, mag))
    return false;
  out = static_cast<int64_t>(negative ? 0 - mag : mag);  // modular: 2^63 gives the minimum
  return true;
}

bool Reader::read_u64(uint64_t& out) {
  bool negative = false;
  return read_integer(std::numeric_limits<uint64_t>::max(), 0, "u64", negative, out);
}

bool Reader::read_u32(uint32_t& out) {
  bool negative = false;
  uint64_t v = 0;
  if (!read_integer(std::numeric_limits<uint32_t>::max(), 0, "u32", negative, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool Reader::read_bool(bool& out) {
  if (!expect_value_start()) return false;
  if (*p_ == 't') {
    out = true;
    return scan_literal("true");
  }
  if (*p_ == 'f') {
    out = false;
    return scan_literal("false");
  }
  return fail_type("a boolean");
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  return scan_literal("null");
}

bool Reader::skip_value() {
  return skip_any();
}

// Recursion is bounded by push().
bool Reader::skip_any() {
  if (!expect_value_start()) return false;
  switch (*p_) {
    case '"': {
      std::string_view unused;
      return scan_string(unused, skip_scratch_);
    }
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    case '{': {
      ++p_;
      if (!push()) return false;
      std::string_view key;
      while (next_member(key)) {
        if (!skip_any()) return false;
      }
      return ok();
    }
    case '[': {
      ++p_;
      if (!push()) return false;
      while (next_element()) {
        if (!skip_any()) return false;
      }
      return ok();
    }
    default: {
      Number n{};
      if (!scan_number(n)) return false;
      if (n.integer && n.exact) return true;
      double unused;
      return to_double(n, unused);  // a number too large for a double fails
    }
  }
}

bool Reader::slice_value(std::string_view& out) {
  if (!expect_value_start()) return false;
  const char* start = p_;
  if (!skip_value()) return false;
  out = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (p_ != end_) return fail_at(p_ + 1, "trailing characters");
  return true;
}

}  // namespace nuvek::json
