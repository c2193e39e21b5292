#pragma once
// Every fallible operation answers its value or one error text.
#include <exception>
#include <expected>
#include <string>

namespace nuvek {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The text of a caught exception: its what(), or "unknown failure" for anything else thrown.
inline std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace nuvek
