/*
 * Sends the account requests. Each POST builds its compact JSON body with sorted keys from the
 * caller's texts. It refuses to send when the e-mail holds CR, LF or NUL; otherwise it fetches and
 * decodes the answer. user_me is a GET that carries only the bearer token and skips the e-mail
 * check.
 */
#include "server/user.h"

#include <string_view>
#include <utility>
#include <vector>

#include "server/request.h"

namespace nuvek::server {
namespace {

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

// An address with a line break or NUL could add headers to the mail that the service sends;
// such an address never leaves the program.
bool clean_email(std::string_view email) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it.
  return email.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

template <class T>
asio::awaitable<Result<T>> send(ServiceCall call, bool email_refused) {
  if (email_refused) {
    // The text states the rule but not the address, and uses the request form, so callers see it
    // like a send failure.
    co_return fail(request_error(call.word, "invalid e-mail address: it holds CR, LF or NUL"));
  }
  co_return co_await fetch_json<T>(std::move(call));
}

// Builds the body now, from texts that only live for this call; `email` is one of `fields`.
template <class T>
asio::awaitable<Result<T>> post(std::string_view word, std::string_view path,
                                std::string_view email, Fields fields) {
  ServiceCall call;
  call.word = word;
  call.method = "POST";
  call.path = path;
  // post and the public functions are not coroutines, and `fields` views their parameters, which
  // end when those functions return. So the body and the e-mail check are done here, before send's
  // coroutine, which owns only the ServiceCall.
  call.json_body = json_string_object(std::move(fields));
  return send<T>(std::move(call), !clean_email(email));
}

}  // namespace

asio::awaitable<Result<model::AuthResponse>> user_login(std::string email, std::string password) {
  // The field order here does not matter, since json_string_object sorts the keys.
  return post<model::AuthResponse>("login", "/api/v1/auth/login", email,
                                   {{"email", email}, {"password", password}});
}

asio::awaitable<Result<model::AuthResponse>> user_register(std::string email, std::string code,
                                                           std::string password) {
  return post<model::AuthResponse>("register", "/api/v1/auth/register", email,
                                   {{"code", code}, {"email", email}, {"password", password}});
}

asio::awaitable<Result<json::Value>> user_register_send_code(std::string email) {
  return post<json::Value>("register send code", "/api/v1/auth/register/send-code", email,
                           {{"email", email}});
}

asio::awaitable<Result<json::Value>> user_password_reset_send_code(std::string email) {
  return post<json::Value>("password reset send code", "/api/v1/auth/password-reset/send-code",
                           email, {{"email", email}});
}

asio::awaitable<Result<model::PasswordResetCompleteResponse>> user_password_reset_complete(
    std::string email, std::string code, std::string password) {
  return post<model::PasswordResetCompleteResponse>(
      "password reset complete", "/api/v1/auth/password-reset", email,
      {{"code", code}, {"email", email}, {"password", password}});
}

asio::awaitable<Result<model::UserMe>> user_me(std::string token) {
  ServiceCall call;
  call.word = "me";
  call.path = "/api/v1/users/me";
  call.token = std::move(token);
  return fetch_json<model::UserMe>(std::move(call));
}

}  // namespace nuvek::server
