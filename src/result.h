#pragma once
// Every fallible operation answers its value or one error text.
#include <expected>
#include <string>

namespace nuvek {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace nuvek
