#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvek::json {

// Length of the valid UTF-8 sequence at p (first byte >= 0x80) and its code point; 0 if invalid.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end,
                          uint32_t* code_point = nullptr) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;

// Unicode White_Space characters.
bool is_unicode_space(uint32_t cp) noexcept;

// `s` without Unicode white space at either end (s must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view s) noexcept;

}  // namespace nuvek::json
