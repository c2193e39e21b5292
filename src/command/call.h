#pragma once
// One command call: its name, its JSON object of arguments and the responder that answers it.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.h"
#include "result.h"
#include "simulation/app_handle.h"

namespace nuvek::command {

// Answers a call exactly once: resolved with compact JSON or rejected with an error text. A
// responder dropped without an answer rejects the call, so no caller waits forever.
class Responder {
 public:
  using Answer = std::function<void(bool ok, std::string payload)>;

  Responder() = default;
  explicit Responder(Answer answer) : answer_(std::move(answer)) {}
  Responder(Responder&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json) { finish(true, std::move(json)); }
  void reject(std::string error) { finish(false, std::move(error)); }
  // Resolves with the value or rejects with the error.
  void answer(Result<std::string> result);
  bool answered() const { return !answer_; }

 private:
  void finish(bool ok, std::string payload);
  Answer answer_;
};

// The call's arguments: the JSON text of one object, its top-level keys indexed on first use.
// The index holds offsets into the text, not views, so that copies and moves stay valid.
class Args {
 public:
  Args() : text_("{}") {}
  explicit Args(std::string text) : text_(std::move(text)) {}

  // The raw JSON of `key`'s value; none when the key is absent. The last of repeated keys wins.
  // The view lives as long as this object, unmoved and unchanged.
  std::optional<std::string_view> find(std::string_view key);

 private:
  struct Slice {
    std::size_t at;
    std::size_t size;
  };
  std::string text_;
  std::vector<std::pair<std::string, Slice>> index_;
  bool indexed_ = false;
};

struct Call {
  std::string name;
  Args args;
  Responder responder;
  // Shared with the task, so the events' receiver outlives every call that may still emit.
  std::shared_ptr<AppHandle> app = nullptr;
};

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

// Decodes one argument. std::optional<T> marks an optional argument (absent or null: none).
template <class T>
Result<T> decode_arg(Call& call, std::string_view key) {
  auto raw = call.args.find(key);
  T value{};
  if (!raw) {
    if constexpr (requires { value.reset(); }) {
      return value;
    } else {
      return fail(invalid_args(
          call.name, key, "command " + call.name + " missing required key " + std::string(key)));
    }
  }
  std::string error;
  if (!json::read_text(*raw, value, error, json::Mode::argument)) {
    return fail(invalid_args(call.name, key, error));
  }
  return value;
}

// Decodes the arguments in the order given; the first failing one decides the error.
template <class... T, class... Keys>
Result<std::tuple<T...>> decode_args(Call& call, Keys... keys) {
  static_assert(sizeof...(T) == sizeof...(Keys));
  std::tuple<T...> values;
  std::string error;
  auto one = [&]<class V>(V& slot, std::string_view key) {
    if (!error.empty()) return;
    auto v = decode_arg<V>(call, key);
    if (v) {
      slot = std::move(*v);
    } else {
      error = std::move(v.error());
    }
  };
  std::apply([&](auto&... slots) { (one(slots, std::string_view(keys)), ...); }, values);
  if (!error.empty()) return fail(std::move(error));
  return values;
}

}  // namespace nuvek::command
