#include "standin/accounts.h"

#include <fmt/format.h>
#include <sodium.h>

#include <ctime>

#include "json/writer.h"
#include "model/account.h"

namespace nuvek::standin {
namespace {

constexpr auto code_lifetime = std::chrono::minutes(10);
constexpr int64_t token_hours = 72;

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::string> hash_password(const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool password_matches(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool plausible_email(std::string_view email) {
  std::size_t at = email.find('@');
  return at != 0 && at != std::string_view::npos && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string_view::npos;
}

Answer sent_answer() {
  return {200, R"({"message":"verification code sent"})"};
}

}  // namespace

Answer error_answer(int status, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return {status, w.take()};
}

Accounts::Accounts(std::function<void(const std::string&)> console)
    : console_(std::move(console)) {}

std::string Accounts::issue_code(Purpose purpose, const std::string& email) {
  std::string code = fmt::format("{:06}", randombytes_uniform(1'000'000));
  codes_[{purpose, email}] = {code, Clock::now() + code_lifetime};
  return code;
}

bool Accounts::take_code(Purpose purpose, const std::string& email, const std::string& code) {
  auto it = codes_.find({purpose, email});
  if (it == codes_.end()) return false;
  Code& c = it->second;
  if (Clock::now() >= c.expires) {
    codes_.erase(it);
    return false;
  }
  if (c.code.size() != code.size() || sodium_memcmp(c.code.data(), code.data(), code.size()) != 0) {
    if (--c.tries_left <= 0) codes_.erase(it);
    return false;
  }
  codes_.erase(it);
  return true;
}

std::string Accounts::start_session(const User& user) {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sessions_[hex] = {user.id, Clock::now() + std::chrono::hours(token_hours)};
  return hex;
}

std::string Accounts::auth_json(const User& user, const std::string& token) const {
  model::AuthResponse answer{.token = token,
                             .token_type = "Bearer",
                             .expires_in_hours = token_hours,
                             .user = {user.id, user.email, user.created_at}};
  return model::write_auth_response_json(answer);
}

Answer Accounts::send_register_code(const std::string& email) {
  if (!plausible_email(email)) return error_answer(400, "invalid e-mail address");
  std::string code;
  {
    std::lock_guard lock(mutex_);
    if (users_.contains(email)) return error_answer(409, "e-mail address already registered");
    code = issue_code(Purpose::registration, email);
  }
  console_(fmt::format("verification code for {} (register): {}", email, code));
  return sent_answer();
}

Answer Accounts::send_reset_code(const std::string& email) {
  if (!plausible_email(email)) return error_answer(400, "invalid e-mail address");
  std::string code;
  {
    std::lock_guard lock(mutex_);
    // The same answer whether or not the address has an account, so that it cannot be probed.
    if (!users_.contains(email)) {
      console_(fmt::format("password reset asked for {}, which has no account", email));
      return sent_answer();
    }
    code = issue_code(Purpose::reset, email);
  }
  console_(fmt::format("verification code for {} (password reset): {}", email, code));
  return sent_answer();
}

Answer Accounts::register_user(const std::string& code, const std::string& email,
                               const std::string& password) {
  if (password.empty()) return error_answer(400, "password must not be empty");
  {
    std::lock_guard lock(mutex_);
    if (users_.contains(email)) return error_answer(409, "e-mail address already registered");
    if (!take_code(Purpose::registration, email, code)) {
      return error_answer(400, "invalid or expired verification code");
    }
  }
  // Hashing takes a while on purpose; other requests go on meanwhile.
  auto hash = hash_password(password);
  if (!hash) return error_answer(500, "cannot hash the password");
  std::lock_guard lock(mutex_);
  auto [it, added] = users_.try_emplace(email, User{next_id_, email, std::move(*hash), utc_now()});
  if (!added) return error_answer(409, "e-mail address already registered");
  ++next_id_;
  return {200, auth_json(it->second, start_session(it->second))};
}

Answer Accounts::login(const std::string& email, const std::string& password) {
  std::optional<User> user;
  {
    std::lock_guard lock(mutex_);
    if (auto it = users_.find(email); it != users_.end()) user = it->second;
  }
  if (!user || !password_matches(user->password_hash, password)) {
    return error_answer(401, "wrong e-mail address or password");
  }
  std::lock_guard lock(mutex_);
  return {200, auth_json(*user, start_session(*user))};
}

Answer Accounts::reset_password(const std::string& code, const std::string& email,
                                const std::string& password) {
  if (password.empty()) return error_answer(400, "password must not be empty");
  {
    std::lock_guard lock(mutex_);
    if (!users_.contains(email) || !take_code(Purpose::reset, email, code)) {
      return error_answer(400, "invalid or expired verification code");
    }
  }
  auto hash = hash_password(password);
  if (!hash) return error_answer(500, "cannot hash the password");
  std::lock_guard lock(mutex_);
  auto it = users_.find(email);
  if (it == users_.end()) return error_answer(400, "invalid or expired verification code");
  User& user = it->second;
  user.password_hash = std::move(*hash);
  // A new password ends every session of the old one.
  std::erase_if(sessions_, [&](const auto& s) { return s.second.user_id == user.id; });
  std::string token = start_session(user);
  model::PasswordResetCompleteResponse answer{.token = token,
                                              .token_type = "Bearer",
                                              .expires_in_hours = token_hours,
                                              .user = {user.id, user.email, user.created_at}};
  return {200, model::write_password_reset_complete_response_json(answer)};
}

Answer Accounts::me(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto session = sessions_.find(token);
  if (session == sessions_.end() || Clock::now() >= session->second.expires) {
    return error_answer(401, "not logged in");
  }
  for (const auto& [email, user] : users_) {
    if (user.id == session->second.user_id) {
      return {200, model::write_user_me_json({user.id, user.email, user.created_at})};
    }
  }
  return error_answer(401, "not logged in");
}

bool Accounts::authorised(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto session = sessions_.find(token);
  return session != sessions_.end() && Clock::now() < session->second.expires;
}

}  // namespace nuvek::standin
