/*
 * Holds a command's answer channel and its lazily indexed arguments. A Responder answers at most
 * once. Destroying or overwriting a Responder that never answered rejects it with a fixed message.
 * Args parses its JSON object text on the first lookup only and keeps byte offsets into that text.
 */
#include "command/call.h"

namespace nuvek::command {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (answer_) finish(false, "command ended without an answer");
    answer_ = std::exchange(other.answer_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (answer_) finish(false, "command ended without an answer");
}

void Responder::answer(Result<std::string> result) {
  if (result) {
    resolve(std::move(*result));
  } else {
    reject(std::move(result.error()));
  }
}

void Responder::finish(bool ok, std::string payload) {
  if (!answer_) return;
  // answer_ is cleared before the callback runs, so any later resolve, reject or destruction finds
  // it empty and does nothing.
  auto answer = std::exchange(answer_, nullptr);
  answer(ok, std::move(payload));
}

std::optional<std::string_view> Args::find(std::string_view key) {
  if (!indexed_) {
    indexed_ = true;
    json::Reader r(text_, json::Mode::argument);
    if (r.begin_object()) {
      std::string_view k;
      while (r.next_member(k)) {
        std::string name(k);
        std::string_view value;
        if (!r.slice_value(value)) break;
        index_.emplace_back(
            std::move(name),
            Slice{static_cast<std::size_t>(value.data() - text_.data()), value.size()});
      }
    }
    // Arguments that are not one object carry no keys.
    if (!r.ok()) index_.clear();
  }
  // Searching from the back means a duplicate key answers its last value: in {"a":1,"a":2}, "a"
  // finds 2.
  for (auto it = index_.rbegin(); it != index_.rend(); ++it) {
    if (it->first == key) return std::string_view(text_).substr(it->second.at, it->second.size);
  }
  return std::nullopt;
}

// For example, ("buy", "amount", "must be positive") gives "invalid args `amount` for command
// `buy`: must be positive".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += detail;
  return s;
}

}  // namespace nuvek::command
