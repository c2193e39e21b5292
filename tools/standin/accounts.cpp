/*
 * Keeps user accounts and login sessions in memory, persisted to an accounts file, and answers
 * each request with a status and a JSON body. Users are keyed by e-mail address. Sessions are
 * keyed by the SHA-256 hex of their token, so the token itself is only returned once, to the
 * client. Verification codes live only in memory and are written to the console callback. Each
 * change takes mutex_, copies the state as `before`, edits it, then calls save, which rolls back
 * to `before` if the write fails. Password hashing runs outside the lock, so the handlers check
 * the state again after locking once more.
 */
#include "standin/accounts.h"

#include <fmt/format.h>
#include <sodium.h>

#include <ctime>
#include <vector>

#include "json/record.h"
#include "model/account.h"
#include "model/files.h"

namespace nuvek::standin {
namespace {

// accounts.json as written: every user, and the sessions not yet expired.
struct StoredSession {
  // The hex of SHA-256 of the token, as token_key makes it: 64 characters.
  std::string token_sha256;
  int64_t user_id = 0;
  // Unix seconds, compared against unix_now.
  int64_t expires_at = 0;
};
struct StoredAccounts {
  // load raises this to at least one above every stored user id, so ids are not handed out twice
  // even if the file's value lags.
  int64_t next_id = 1;
  std::vector<Accounts::User> users;
  std::vector<StoredSession> sessions;
};

}  // namespace
}  // namespace nuvek::standin

// These map each member to its JSON key in the accounts file; renaming a key stops existing files
// from being read.
template <>
struct nuvek::json::Describe<nuvek::standin::Accounts::User> {
  using T = nuvek::standin::Accounts::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("email", &T::email),
                                                 field("password_hash", &T::password_hash),
                                                 field("created_at", &T::created_at));
};
template <>
struct nuvek::json::Describe<nuvek::standin::StoredSession> {
  using T = nuvek::standin::StoredSession;
  static constexpr std::string_view name = "Session";
  static constexpr auto fields =
      std::make_tuple(field("token_sha256", &T::token_sha256), field("user_id", &T::user_id),
                      field("expires_at", &T::expires_at));
};
template <>
struct nuvek::json::Describe<nuvek::standin::StoredAccounts> {
  using T = nuvek::standin::StoredAccounts;
  static constexpr std::string_view name = "Accounts";
  static constexpr auto fields = std::make_tuple(
      field("next_id", &T::next_id), field("users", &T::users), field("sessions", &T::sessions));
};

namespace nuvek::standin {
namespace {

// A code can be taken until ten minutes after it was issued.
constexpr auto code_lifetime = std::chrono::minutes(10);
// Sessions last 72 × 3600 = 259'200 seconds, and the same figure is reported to clients as
// expires_in_hours.
constexpr int64_t token_hours = 72;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tokens are kept as their hash, so that the file does not hold working credentials.
std::string token_key(std::string_view token) {
  // 32 digest bytes become 64 hex characters plus the terminating NUL.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Seconds-resolution UTC in ISO 8601 form with a "Z", stored as a user's created_at.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The libsodium string form carries the salt and parameters, so verification needs only this
// string. Empty when hashing fails.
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

// Requires an '@' that is not first, at least one character after the first '@', and no
// whitespace: "a@b" passes, while "@b" and "a@" fail.
bool plausible_email(std::string_view email) {
  std::size_t at = email.find('@');
  return at != 0 && at != std::string_view::npos && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string_view::npos;
}

Answer sent_answer() {
  return {200, R"({"message":"verification code sent"})"};
}

}  // namespace

// Builds {"error": message}, with the message escaped by the writer.
Answer error_answer(int status, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return {status, w.take()};
}

Accounts::Accounts(std::function<void(const std::string&)> console, std::filesystem::path file)
    : console_(std::move(console)), file_(std::move(file)) {}

// A missing file leaves the current state as it is, and so does a parse failure, because state_ is
// reset only after a successful parse. When e-mail addresses or token hashes repeat, the later
// record wins. Expired sessions are loaded too, and session() ignores them.
Status Accounts::load() {
  if (!model::path_exists(file_)) return {};
  auto text = model::read_text_file(file_);
  if (!text) return fail(text.error());
  StoredAccounts stored;
  std::string error;
  if (!json::read_text(*text, stored, error)) {
    return fail("cannot read the accounts in " + model::display(file_) + ": " + error);
  }
  std::lock_guard lock(mutex_);
  state_ = {};
  for (User& user : stored.users) {
    state_.next_id = std::max(state_.next_id, user.id + 1);
    // The key is copied before the user is moved into the map.
    std::string email = user.email;
    state_.users.insert_or_assign(std::move(email), std::move(user));
  }
  state_.next_id = std::max(state_.next_id, stored.next_id);
  for (StoredSession& s : stored.sessions) {
    state_.sessions.insert_or_assign(std::move(s.token_sha256), Session{s.user_id, s.expires_at});
  }
  return {};
}

// Callers hold mutex_. Expired sessions are dropped before writing, and on failure the whole
// state, including those sessions, reverts to `before` and the error goes to the console.
bool Accounts::save(State before) {
  int64_t now = unix_now();
  std::erase_if(state_.sessions, [&](const auto& s) { return s.second.expires_at <= now; });
  StoredAccounts stored;
  stored.next_id = state_.next_id;
  for (const auto& [email, user] : state_.users)
    stored.users.push_back(user);
  for (const auto& [key, session] : state_.sessions)
    stored.sessions.push_back({key, session.user_id, session.expires_at});
  // Readable by the owner only: it holds the password hashes.
  auto failure = model::write_through_temporary(file_, json::write_indented(stored) + "\n",
                                                model::Publish::replace, 0600);
  if (!failure) return true;
  console_(fmt::format("cannot save the accounts to {}: {}", model::display(file_),
                       model::os_error(failure->err)));
  state_ = std::move(before);
  return false;
}

// randombytes_uniform gives 0 to 999'999 uniformly, zero-padded to six digits (42 becomes
// "000042"). The code replaces any earlier one for the same purpose and address.
std::string Accounts::issue_code(Purpose purpose, const std::string& email) {
  std::string code = fmt::format("{:06}", randombytes_uniform(1'000'000));
  codes_[{purpose, email}] = {code, Clock::now() + code_lifetime};
  return code;
}

// Callers hold mutex_. An expired code is removed. A wrong guess uses up a try and removes the
// code when none are left. The length check comes first because sodium_memcmp compares equal
// lengths only, in constant time. A correct code is removed, so each code works once.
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

// 32 random bytes give a 64-character hex token. Only its hash is stored, so the returned text is
// the only copy. Callers hold mutex_ and save afterwards.
std::string Accounts::start_session(const User& user) {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  state_.sessions[token_key(hex)] = {user.id, unix_now() + token_hours * 3600};
  return hex;
}

// Null for an unknown token or one at or past its expiry; expired entries stay in memory until the
// next save.
const Accounts::Session* Accounts::session(std::string_view token) const {
  auto it = state_.sessions.find(token_key(token));
  if (it == state_.sessions.end() || unix_now() >= it->second.expires_at) return nullptr;
  return &it->second;
}

std::string Accounts::auth_json(const User& user, const std::string& token) const {
  model::AuthResponse answer{.token = token,
                             .token_type = "Bearer",
                             .expires_in_hours = token_hours,
                             .user = {user.id, user.email, user.created_at}};
  return model::write_auth_response_json(answer);
}

// The code is issued under the lock but printed after it is released.
Answer Accounts::send_register_code(const std::string& email) {
  if (!plausible_email(email)) return error_answer(400, "invalid e-mail address");
  std::string code;
  {
    std::lock_guard lock(mutex_);
    if (state_.users.contains(email)) return error_answer(409, "e-mail address already registered");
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
    if (!state_.users.contains(email)) {
      console_(fmt::format("password reset asked for {}, which has no account", email));
      return sent_answer();
    }
    code = issue_code(Purpose::reset, email);
  }
  console_(fmt::format("verification code for {} (password reset): {}", email, code));
  return sent_answer();
}

// The code is consumed before hashing. Another request may register the same address while the
// lock is released, which is why try_emplace checks again and answers 409.
Answer Accounts::register_user(const std::string& code, const std::string& email,
                               const std::string& password) {
  if (password.empty()) return error_answer(400, "password must not be empty");
  {
    std::lock_guard lock(mutex_);
    if (state_.users.contains(email)) return error_answer(409, "e-mail address already registered");
    if (!take_code(Purpose::registration, email, code)) {
      return error_answer(400, "invalid or expired verification code");
    }
  }
  // Hashing takes a while on purpose; other requests go on meanwhile.
  auto hash = hash_password(password);
  if (!hash) return error_answer(500, "cannot hash the password");
  std::lock_guard lock(mutex_);
  // Copied after locking again, so that save can restore exactly this state.
  State before = state_;
  auto [it, added] =
      state_.users.try_emplace(email, User{state_.next_id, email, std::move(*hash), utc_now()});
  if (!added) return error_answer(409, "e-mail address already registered");
  ++state_.next_id;
  User user = it->second;
  std::string token = start_session(user);
  if (!save(std::move(before))) return error_answer(500, "cannot save the account");
  return {200, auth_json(user, token)};
}

// The user is copied under the lock and the password is checked without it. An unknown address and
// a wrong password get the same 401.
Answer Accounts::login(const std::string& email, const std::string& password) {
  std::optional<User> user;
  {
    std::lock_guard lock(mutex_);
    if (auto it = state_.users.find(email); it != state_.users.end()) user = it->second;
  }
  if (!user || !password_matches(user->password_hash, password)) {
    return error_answer(401, "wrong e-mail address or password");
  }
  std::lock_guard lock(mutex_);
  State before = state_;
  std::string token = start_session(*user);
  if (!save(std::move(before))) return error_answer(500, "cannot save the session");
  return {200, auth_json(*user, token)};
}

// The code is checked and consumed under the lock. After hashing, the user is looked up again,
// because the lock was released in between.
Answer Accounts::reset_password(const std::string& code, const std::string& email,
                                const std::string& password) {
  if (password.empty()) return error_answer(400, "password must not be empty");
  {
    std::lock_guard lock(mutex_);
    if (!state_.users.contains(email) || !take_code(Purpose::reset, email, code)) {
      return error_answer(400, "invalid or expired verification code");
    }
  }
  auto hash = hash_password(password);
  if (!hash) return error_answer(500, "cannot hash the password");
  std::lock_guard lock(mutex_);
  auto it = state_.users.find(email);
  if (it == state_.users.end()) return error_answer(400, "invalid or expired verification code");
  State before = state_;
  User& user = it->second;
  user.password_hash = std::move(*hash);
  // A new password ends every session of the old one.
  std::erase_if(state_.sessions, [&](const auto& s) { return s.second.user_id == user.id; });
  std::string token = start_session(user);
  model::PasswordResetCompleteResponse answer{.token = token,
                                              .token_type = "Bearer",
                                              .expires_in_hours = token_hours,
                                              .user = {user.id, user.email, user.created_at}};
  if (!save(std::move(before))) return error_answer(500, "cannot save the new password");
  return {200, model::write_password_reset_complete_response_json(answer)};
}

// A linear scan finds the session's user. An unknown or expired token, or no matching user, gives
// 401.
Answer Accounts::me(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (const Session* s = session(token)) {
    for (const auto& [email, user] : state_.users) {
      if (user.id == s->user_id) {
        return {200, model::write_user_me_json({user.id, user.email, user.created_at})};
      }
    }
  }
  return error_answer(401, "not logged in");
}

bool Accounts::authorised(std::string_view token) {
  std::lock_guard lock(mutex_);
  return session(token) != nullptr;
}

}  // namespace nuvek::standin
