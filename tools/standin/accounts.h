#pragma once
// The stand-in service's accounts, kept in memory for the life of the process. Passwords are
// kept only as libsodium password hashes; verification codes go to the console instead of an
// e-mail.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  // `console` receives the lines meant for the developer running the service.
  explicit Accounts(std::function<void(const std::string&)> console);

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

 private:
  using Clock = std::chrono::steady_clock;
  struct User {
    int64_t id = 0;
    std::string email;
    std::string password_hash;
    std::string created_at;
  };
  struct Code {
    std::string code;
    Clock::time_point expires;
    int tries_left = 5;
  };
  struct Session {
    int64_t user_id = 0;
    Clock::time_point expires;
  };
  enum class Purpose { registration, reset };

  std::string issue_code(Purpose purpose, const std::string& email);
  // Takes the code when it matches; a wrong guess uses up one of its tries.
  bool take_code(Purpose purpose, const std::string& email, const std::string& code);
  // Called with the lock held.
  std::string start_session(const User& user);
  std::string auth_json(const User& user, const std::string& token) const;

  std::function<void(const std::string&)> console_;
  std::mutex mutex_;
  int64_t next_id_ = 1;
  std::map<std::string, User, std::less<>> users_;  // by e-mail address
  std::map<std::pair<Purpose, std::string>, Code> codes_;
  std::map<std::string, Session, std::less<>> sessions_;  // by token
};

}  // namespace nuvek::standin
