#pragma once
// The stand-in service's accounts and sessions, kept in accounts.json in its data folder so that
// they outlive a restart. Passwords are kept only as libsodium password hashes and tokens only as
// their SHA-256; verification codes go to the console instead of an e-mail and live in memory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace nuvek::standin {

// One HTTP answer: the status and its JSON body.
struct Answer {
  int status = 200;
  std::string body;
};

// {"error": message} with the status.
Answer error_answer(int status, std::string_view message);

class Accounts {
 public:
  // `console` receives the lines meant for the developer running the service; `file` is where
  // the accounts are kept.
  Accounts(std::function<void(const std::string&)> console, std::filesystem::path file);

  // Reads the accounts kept in the file; none when there is no file yet.
  Status load();

  Answer send_register_code(const std::string& email);
  Answer send_reset_code(const std::string& email);
  Answer register_user(const std::string& code, const std::string& email,
                       const std::string& password);
  Answer login(const std::string& email, const std::string& password);
  Answer reset_password(const std::string& code, const std::string& email,
                        const std::string& password);
  Answer me(std::string_view token);

  // Whether the token is one that log-in, registration or a reset gave and is still valid.
  bool authorised(std::string_view token);

  struct User {
    int64_t id = 0;
    std::string email;
    std::string password_hash;
    std::string created_at;
  };
  struct Session {
    int64_t user_id = 0;
    int64_t expires_at = 0;  // seconds since the epoch: sessions outlive the process
  };

 private:
  using Clock = std::chrono::steady_clock;
  struct Code {
    std::string code;
    Clock::time_point expires;
    int tries_left = 5;
  };
  enum class Purpose { registration, reset };
  struct State {
    int64_t next_id = 1;
    std::map<std::string, User, std::less<>> users;        // by e-mail address
    std::map<std::string, Session, std::less<>> sessions;  // by the token's SHA-256
  };

  std::string issue_code(Purpose purpose, const std::string& email);
  // Takes the code when it matches; a wrong guess uses up one of its tries.
  bool take_code(Purpose purpose, const std::string& email, const std::string& code);
  // The rest are called with the lock held.
  std::string start_session(const User& user);
  const Session* session(std::string_view token) const;
  std::string auth_json(const User& user, const std::string& token) const;
  // Writes the accounts to the file; when that fails, puts `before` back so that what is served
  // is what is kept.
  bool save(State before);

  std::function<void(const std::string&)> console_;
  std::filesystem::path file_;
  std::mutex mutex_;
  State state_;
  std::map<std::pair<Purpose, std::string>, Code> codes_;
};

}  // namespace nuvek::standin
