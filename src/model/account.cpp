/*
 * Reads and writes the service's account answers through the JSON record descriptions in the
 * header. Every reader shares one template that fills a default value or fails with the reader's
 * error text, and every writer emits compact JSON.
 */
#include "model/account.h"

namespace nuvek::model {
namespace {

// Starts from a default-constructed T, so any member the reader does not set keeps its default; on
// failure the error string is moved into the result.
template <class T>
Result<T> read_body(std::string_view body) {
  T value;
  std::string error;
  if (!json::read_text(body, value, error)) return fail(std::move(error));
  return value;
}

}  // namespace

Result<AuthResponse> read_auth_response(std::string_view body) {
  return read_body<AuthResponse>(body);
}

Result<PasswordResetCompleteResponse> read_password_reset_complete_response(std::string_view body) {
  return read_body<PasswordResetCompleteResponse>(body);
}

Result<UserMe> read_user_me(std::string_view body) {
  return read_body<UserMe>(body);
}

Result<UserPublic> read_user_public(std::string_view json) {
  return read_body<UserPublic>(json);
}

std::string write_auth_response_json(const AuthResponse& v) {
  return json::write_compact(v);
}

std::string write_password_reset_complete_response_json(const PasswordResetCompleteResponse& v) {
  return json::write_compact(v);
}

std::string write_user_me_json(const UserMe& v) {
  return json::write_compact(v);
}

// Writes only the key and its value, so the caller must already have opened the enclosing object
// and must close it afterwards.
void write_user_field(json::Writer& w, const UserPublic& user) {
  w.key("user");
  json::write_value(w, user);
}

}  // namespace nuvek::model
