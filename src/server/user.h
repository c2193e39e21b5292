#pragma once
// The account requests of the fund service. None logs anything and none keeps anything: the
// password, the verification code and the token go into the request and nowhere else, and no
// error text quotes them.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/dom.h"
#include "model/account.h"
#include "result.h"

namespace nuvek::server {

namespace asio = boost::asio;

// POST /api/v1/auth/login {"email","password"}; word "login".
asio::awaitable<Result<model::AuthResponse>> user_login(std::string email, std::string password);

// POST /api/v1/auth/register {"code","email","password"}; word "register".
asio::awaitable<Result<model::AuthResponse>> user_register(std::string email, std::string code,
                                                           std::string password);

// POST /api/v1/auth/register/send-code {"email"}; word "register send code". Any JSON answer.
asio::awaitable<Result<json::Value>> user_register_send_code(std::string email);

// POST /api/v1/auth/password-reset/send-code {"email"}; word "password reset send code".
asio::awaitable<Result<json::Value>> user_password_reset_send_code(std::string email);

// POST /api/v1/auth/password-reset {"code","email","password"}; word "password reset complete".
asio::awaitable<Result<model::PasswordResetCompleteResponse>> user_password_reset_complete(
    std::string email, std::string code, std::string password);

// GET /api/v1/users/me with the bearer token; word "me".
asio::awaitable<Result<model::UserMe>> user_me(std::string token);

}  // namespace nuvek::server
