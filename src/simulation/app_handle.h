#pragma once
// How events leave the back end: the shell sends them to every window; tests record them.
#include <string>
#include <string_view>

namespace nuvek {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // `payload` is compact JSON. A failure to deliver is ignored.
  virtual void emit(std::string_view event, std::string payload) = 0;
};

}  // namespace nuvek
