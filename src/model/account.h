#pragma once
// The fund service's account answers: log-in, registration, password reset and current user.
// They are passed on to the front end; nothing of them is kept.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "result.h"

namespace nuvek::model {

struct UserPublic {
  int64_t id = 0;
  std::string email;
  std::string created_at;  // as the service writes it; never parsed
  bool operator==(const UserPublic&) const = default;
};

// The current-user answer: UserPublic's fields under a name of its own for the messages.
struct UserMe {
  int64_t id = 0;
  std::string email;
  std::string created_at;
  bool operator==(const UserMe&) const = default;
};

struct AuthResponse {
  std::string token;
  std::string token_type;
  int64_t expires_in_hours = 0;
  UserPublic user;
  bool operator==(const AuthResponse&) const = default;
};

struct PasswordResetCompleteResponse {
  std::string token;
  std::string token_type;
  int64_t expires_in_hours = 0;
  UserPublic user;
  bool operator==(const PasswordResetCompleteResponse&) const = default;
};

// Each reads one whole answer body; the error is the reader's message with its line and column.
Result<AuthResponse> read_auth_response(std::string_view body);
Result<PasswordResetCompleteResponse> read_password_reset_complete_response(std::string_view body);
Result<UserMe> read_user_me(std::string_view body);
// One user value, e.g. the value of the key `user`.
Result<UserPublic> read_user_public(std::string_view json);

// Compact answers with the keys in field order.
std::string write_auth_response_json(const AuthResponse& v);
std::string write_password_reset_complete_response_json(const PasswordResetCompleteResponse& v);
std::string write_user_me_json(const UserMe& v);
// The member "user" with its object, inside an object being written.
void write_user_field(json::Writer& w, const UserPublic& user);

}  // namespace nuvek::model

template <>
struct nuvek::json::Describe<nuvek::model::UserPublic> {
  using T = nuvek::model::UserPublic;
  static constexpr std::string_view name = "UserPublic";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("email", &T::email),
                                                 field("created_at", &T::created_at));
};

template <>
struct nuvek::json::Describe<nuvek::model::UserMe> {
  using T = nuvek::model::UserMe;
  static constexpr std::string_view name = "UserMe";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("email", &T::email),
                                                 field("created_at", &T::created_at));
};

template <>
struct nuvek::json::Describe<nuvek::model::AuthResponse> {
  using T = nuvek::model::AuthResponse;
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields =
      std::make_tuple(field("token", &T::token), field("token_type", &T::token_type),
                      field("expires_in_hours", &T::expires_in_hours), field("user", &T::user));
};

template <>
struct nuvek::json::Describe<nuvek::model::PasswordResetCompleteResponse> {
  using T = nuvek::model::PasswordResetCompleteResponse;
  static constexpr std::string_view name = "PasswordResetCompleteResponse";
  static constexpr auto fields =
      std::make_tuple(field("token", &T::token), field("token_type", &T::token_type),
                      field("expires_in_hours", &T::expires_in_hours), field("user", &T::user));
};
