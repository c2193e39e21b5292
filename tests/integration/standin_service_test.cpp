// The stand-in fund service as its own process over real TLS, driven through the command driver
// exactly as the application would use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.h"
#include "json/record.h"
#include "model/account.h"
#include "model/actual_holdings.h"
#include "model/results.h"
#include "simulation/dates.h"
#include "temp_data_dir.h"

extern char** environ;

namespace nuvek::test {
namespace {

// The ranking page answered by "get_fund_ranking_from_server".
struct Page {
  std::vector<model::FundRankingRow> items;
  uint64_t page = 0;
  uint64_t per_page = 0;
  int64_t total = 0;
};
// One fund's NAV points and score breakdown, as carried in a history event.
struct Detail {
  std::string code;
  std::string name;
  std::vector<model::PricePoint> points;
  model::ScoreBreakdown metrics;
};
// The payload of a "fund-history-result" event: a history on success, otherwise an error text.
struct HistoryPayload {
  std::string code;
  std::optional<Detail> history;
  std::optional<std::string> error;
};
// One event line written by the driver.
struct HistoryEvent {
  std::string event;
  HistoryPayload payload;
};
// A successful answer line, whose result lies under the key "ok".
template <class T>
struct Ok {
  T ok;
};

}  // namespace
}  // namespace nuvek::test

// These specialisations map the JSON keys onto the structs above so that `json::read_text` can
// fill them. Note the key "per_page".
template <>
struct nuvek::json::Describe<nuvek::test::Page> {
  using T = nuvek::test::Page;
  static constexpr std::string_view name = "Page";
  static constexpr auto fields =
      std::make_tuple(field("items", &T::items), field("page", &T::page),
                      field("per_page", &T::per_page), field("total", &T::total));
};
template <>
struct nuvek::json::Describe<nuvek::test::Detail> {
  using T = nuvek::test::Detail;
  static constexpr std::string_view name = "Detail";
  static constexpr auto fields =
      std::make_tuple(field("code", &T::code), field("name", &T::name), field("points", &T::points),
                      field("metrics", &T::metrics));
};
template <>
struct nuvek::json::Describe<nuvek::test::HistoryPayload> {
  using T = nuvek::test::HistoryPayload;
  static constexpr std::string_view name = "HistoryPayload";
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("history", &T::history), field("error", &T::error));
};
template <>
struct nuvek::json::Describe<nuvek::test::HistoryEvent> {
  using T = nuvek::test::HistoryEvent;
  static constexpr std::string_view name = "HistoryEvent";
  static constexpr auto fields =
      std::make_tuple(field("event", &T::event), field("payload", &T::payload));
};
// A single partial specialisation covers `Ok<T>` for every `T`.
template <class V>
struct nuvek::json::Describe<nuvek::test::Ok<V>> {
  using T = nuvek::test::Ok<V>;
  static constexpr std::string_view name = "Ok";
  static constexpr auto fields = std::make_tuple(field("ok", &T::ok));
};

namespace nuvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service process with its console output collected line by line.
class Service {
 public:
  explicit Service(const fs::path& data, std::vector<std::string> extra = {}) {
    int fds[2];
    // With `O_CLOEXEC`, both pipe ends close at exec in the child. Only the `dup2` copy on
    // standard output, which does not carry the flag, stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> args{"--port", "0", "--data", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The `argv` pointers point into `args`, which outlives the `posix_spawn` call below.
    std::vector<char*> argv{const_cast<char*>(NUVEK_STANDIN_PATH)};
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, NUVEK_STANDIN_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the stand-in service");
    }
    // The reader thread has to be running before `wait_for`, because it is what fills `lines_`.
    reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
    std::smatch m;
    std::string line = wait_for([](const std::string& l) { return l.starts_with("listening on"); });
    static const std::regex listening(
        R"(^listening on (https://127\.0\.0\.1:[0-9]+) \(CA file: (.+)\)$)");
    // Only a loopback origin with a numeric port is accepted.
    if (!std::regex_match(line, m, listening)) throw std::runtime_error("no listening line");
    origin_ = m[1];
    ca_file_ = m[2];
  }
  // SIGTERM and `waitpid` end the child, which closes the pipe's last write end. The reader then
  // reaches end of file, so the join that follows can return.
  ~Service() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reader_.join();
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_file_; }

  // The first console line that `match` takes, waiting up to ten seconds for it.
  std::string wait_for(const std::function<bool(const std::string&)>& match) {
    std::unique_lock lock(mutex_);
    std::string found;
    // Each wake-up rescans every line collected so far. The wait ends early, without a match, once
    // the output has closed.
    bool got = changed_.wait_for(lock, 10s, [&] {
      for (const std::string& l : lines_) {
        if (match(l)) {
          found = l;
          return true;
        }
      }
      return closed_;
    });
    // A timeout, closed output, or a matching empty line all count as no line found.
    if (!got || found.empty()) throw std::runtime_error("the service printed no such line");
    return found;
  }

  // The six-digit code last printed for `email` and `purpose`.
  std::string code_for(const std::string& email, const std::string& purpose) {
    std::string prefix = "verification code for " + email + " (" + purpose + "): ";
    std::string line = wait_for([&](const std::string& l) { return l.starts_with(prefix); });
    // Everything after the prefix is taken as the code.
    std::string code = line.substr(prefix.size());
    std::lock_guard lock(mutex_);
    std::erase(lines_, line);  // a second code for the same address is waited for afresh
    return code;
  }

  DriverRun drive(const std::vector<std::string>& calls) const {
    // Each call starts a fresh driver process, pointed at this service and trusting its CA file.
    return run_driver(NUVEK_DRIVER_PATH, calls,
                      {"--service-origin", origin_, "--ca-file", ca_file_});
  }

 private:
  // Splits the pipe's output into lines as chunks arrive. Text after the last newline is never
  // added. When the pipe ends, `closed_` is set so that waiting callers stop.
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        // The lock is taken per line, and each line wakes the waiters in `wait_for`.
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Stays -1 when the spawn never happened, so the destructor signals no process.
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_`, and filled only by the reader thread; `code_for` removes lines from it.
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::string origin_;
  std::string ca_file_;
};

struct Ended {
  // Stays -1 unless the process exited normally, for example when it was killed after its
  // deadline.
  int exit_code = -1;
  std::string errors;  // what it wrote to its standard error
};

// Runs the service with `args` to its end, its standard output closed.
Ended run_to_end(std::vector<std::string> args) {
  // The file name carries this test process's id. It is removed before returning, so `errors`
  // holds its whole content.
  fs::path errors =
      fs::temp_directory_path() / ("nuvek-standin-errors-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(NUVEK_STANDIN_PATH)};
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, NUVEK_STANDIN_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ended ended;
  // If the spawn failed, the result keeps an exit code of -1 and no errors.
  if (rc == 0) {
    // One that goes on serving (where it should have ended) is stopped after ten seconds.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms. Past the deadline the process is killed, then reaped so that no zombie
    // remains.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
    ended.errors = read_file(errors);
  }
  fs::remove(errors);
  return ended;
}

// The answer line of call `id`; "" when there is none.
std::string answer(const DriverRun& run, int id) {
  // The trailing comma keeps id 1 from matching the line of id 10, which starts "{\"id\":10,".
  std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (const std::string& line : run.lines) {
    if (line.starts_with(prefix)) return line;
  }
  return {};
}

std::string error_line(int id, const std::string& text) {
  // The text goes in without JSON escaping, so the expected messages must contain no quote or
  // backslash.
  return "{\"id\":" + std::to_string(id) + ",\"err\":\"" + text + "\"}";
}

template <class T>
T ok_value(const DriverRun& run, int id) {
  // When there is no answer line, the read fails the check and a default-constructed `T` is
  // returned.
  std::string line = answer(run, id);
  Ok<T> out;
  std::string error;
  EXPECT_TRUE(json::read_text(line, out, error)) << line << ": " << error;
  return std::move(out.ok);
}

std::string call(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
}

std::string account_args(const std::string& email, const std::string& code,
                         const std::string& password) {
  return R"({"email":")" + email + R"(","code":")" + code + R"(","password":")" + password + "\"}";
}

// Registers `email` with the code `service` printed; the registration's answer.
model::AuthResponse register_with(Service& service, const std::string& email,
                                  const std::string& password) {
  // Two driver runs: one asks for a code, which the service prints to its console, and one
  // registers with it.
  auto sent = service.drive({call(1, "user_register_send_code", R"({"email":")" + email + "\"}")});
  EXPECT_EQ(answer(sent, 1), R"({"id":1,"ok":{"message":"verification code sent"}})");
  std::string code = service.code_for(email, "register");
  auto run = service.drive({call(1, "user_register", account_args(email, code, password))});
  return ok_value<model::AuthResponse>(run, 1);
}

std::string login_args(const std::string& email, const std::string& password) {
  return R"({"email":")" + email + R"(","password":")" + password + "\"}";
}

struct StandinService : ::testing::Test {
  // One service and one folder serve the whole suite. The folder is named after the test process's
  // id and cleared before the start, in case a crashed run left it behind.
  static inline std::optional<fs::path> folder;
  static inline std::unique_ptr<Service> service;

  static void SetUpTestSuite() {
    folder = fs::temp_directory_path() / ("nuvek-standin-" + std::to_string(::getpid()));
    fs::remove_all(*folder);
    service = std::make_unique<Service>(*folder / "data");
  }
  static void TearDownTestSuite() {
    // The service is stopped first, so that its files are no longer in use when the folder is
    // removed.
    service.reset();
    fs::remove_all(*folder);
  }

  static std::string register_user(const std::string& email, const std::string& password) {
    return register_with(*service, email, password).token;
  }
};

TEST_F(StandinService, RegistersLogsInAndAnswersTheCurrentUser) {
  const std::string email = "dev@example.com";
  auto sent = service->drive({call(1, "user_register_send_code", R"({"email":")" + email + "\"}")});
  EXPECT_EQ(answer(sent, 1), R"({"id":1,"ok":{"message":"verification code sent"}})");
  std::string code = service->code_for(email, "register");
  ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
  // Any six-digit value other than the real code.
  std::string wrong = code == "000000" ? "000001" : "000000";

  auto refused = service->drive({call(1, "user_register", account_args(email, wrong, "s3cret"))});
  EXPECT_EQ(answer(refused, 1), error_line(1, "register HTTP 400 Bad Request"));

  auto registered = service->drive({call(1, "user_register", account_args(email, code, "s3cret"))});
  auto auth = ok_value<model::AuthResponse>(registered, 1);
  EXPECT_EQ(auth.token_type, "Bearer");
  EXPECT_EQ(auth.expires_in_hours, 72);
  EXPECT_EQ(auth.user.email, email);
  EXPECT_GE(auth.token.size(), 32u);

  // Against a registered account: a correct login, a wrong password, an unknown user, a repeated
  // registration, a valid and an invalid token, and a code used for another address.
  auto run = service->drive({
      call(1, "user_login", R"({"email":")" + email + R"(","password":"s3cret"})"),
      call(2, "user_login", R"({"email":")" + email + R"(","password":"wrong"})"),
      call(3, "user_login", R"({"email":"nobody@example.com","password":"s3cret"})"),
      call(4, "user_register_send_code", R"({"email":")" + email + "\"}"),
      call(5, "user_me", R"({"token":")" + auth.token + "\"}"),
      call(6, "user_me", R"({"token":"not-a-token"})"),
      call(7, "user_register", account_args("other@example.com", code, "pw")),
  });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  auto login = ok_value<model::AuthResponse>(run, 1);
  EXPECT_EQ(login.user, auth.user);
  // Each login opens a new session with its own token for the same user.
  EXPECT_NE(login.token, auth.token);
  EXPECT_EQ(answer(run, 2), error_line(2, "login HTTP 401 Unauthorized"));
  EXPECT_EQ(answer(run, 3), error_line(3, "login HTTP 401 Unauthorized"));
  // A second code for an address that is already registered is refused with a conflict.
  EXPECT_EQ(answer(run, 4), error_line(4, "register send code HTTP 409 Conflict"));
  auto me = ok_value<model::UserMe>(run, 5);
  EXPECT_EQ(me, (model::UserMe{auth.user.id, auth.user.email, auth.user.created_at}));
  EXPECT_EQ(answer(run, 6), error_line(6, "me HTTP 401 Unauthorized"));
  // A code belongs to the address it was sent to.
  EXPECT_EQ(answer(run, 7), error_line(7, "register HTTP 400 Bad Request"));
}

TEST_F(StandinService, ResetsAPasswordWithACodeAndEndsTheOldSessions) {
  const std::string email = "reset@example.com";
  std::string old_token = register_user(email, "before");
  auto sent = service->drive({
      call(1, "user_password_reset_send_code", R"({"email":")" + email + "\"}"),
      call(2, "user_password_reset_send_code", R"({"email":"unknown@example.com"})"),
  });
  // An unknown address gets the same answer, so that accounts cannot be probed.
  EXPECT_EQ(answer(sent, 1), R"({"id":1,"ok":{"message":"verification code sent"}})");
  EXPECT_EQ(answer(sent, 2), R"({"id":2,"ok":{"message":"verification code sent"}})");
  // The unknown address is not waited on, since the test does not wait for a code printed for it.
  std::string code = service->code_for(email, "password reset");

  auto reset =
      service->drive({call(1, "user_password_reset_complete", account_args(email, code, "after"))});
  auto answer_record = ok_value<model::PasswordResetCompleteResponse>(reset, 1);
  EXPECT_EQ(answer_record.user.email, email);

  // After the reset: the old password, the new one, the token from before the reset, the token
  // given by the reset, and the same code used again.
  auto run = service->drive({
      call(1, "user_login", R"({"email":")" + email + R"(","password":"before"})"),
      call(2, "user_login", R"({"email":")" + email + R"(","password":"after"})"),
      call(3, "user_me", R"({"token":")" + old_token + "\"}"),
      call(4, "user_me", R"({"token":")" + answer_record.token + "\"}"),
      call(5, "user_password_reset_complete", account_args(email, code, "again")),
  });
  EXPECT_EQ(answer(run, 1), error_line(1, "login HTTP 401 Unauthorized"));
  EXPECT_EQ(ok_value<model::AuthResponse>(run, 2).user.email, email);
  // The reset ended the session opened at registration.
  EXPECT_EQ(answer(run, 3), error_line(3, "me HTTP 401 Unauthorized"));
  EXPECT_EQ(ok_value<model::UserMe>(run, 4).email, email);
  // A code is used once.
  EXPECT_EQ(answer(run, 5), error_line(5, "password reset complete HTTP 400 Bad Request"));
}

TEST_F(StandinService, ServesTheIndexRankingPagesHistoriesAndSearch) {
  TempDataDir app_data;
  std::string token = register_user("funds@example.com", "pw");
  const std::string t = R"("token":")" + token + "\"";
  // Four pages of 150 walk the whole index. Then come an unknown token, an impossible month, and
  // end dates after and before the data.
  auto run = service->drive({
      call(1, "get_fund_index_from_server", "{" + t + "}"),
      call(2, "get_fund_ranking_from_server", "{" + t + R"(,"page":1,"perPage":150})"),
      call(3, "get_fund_ranking_from_server", "{" + t + R"(,"page":2,"perPage":150})"),
      call(4, "get_fund_ranking_from_server", "{" + t + R"(,"page":3,"perPage":150})"),
      call(5, "get_fund_ranking_from_server", "{" + t + R"(,"page":4,"perPage":150})"),
      call(6, "get_fund_index_from_server", R"({"token":"stale"})"),
      call(7, "get_fund_index_from_server", "{" + t + R"(,"endDate":"2024-13-01"})"),
      call(8, "get_fund_index_from_server", "{" + t + R"(,"endDate":"2099-01-01"})"),
      call(9, "get_fund_index_from_server", "{" + t + R"(,"endDate":"1999-01-01"})"),
  });
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  auto index = ok_value<std::vector<model::FundRankingRow>>(run, 1);
  ASSERT_GE(index.size(), 300u);
  std::set<std::string> codes;
  for (const auto& row : index) {
    EXPECT_TRUE(std::regex_match(row.code, std::regex("[0-9]{6}"))) << row.code;
    EXPECT_FALSE(row.name.empty());
    EXPECT_GE(row.metrics.total_profit_rank, 1u);
    EXPECT_LE(row.metrics.total_profit_rank, index.size());
    EXPECT_LE(row.metrics.profitable_periods, 12u);
    codes.insert(row.code);
  }
  EXPECT_EQ(codes.size(), index.size());
  EXPECT_TRUE(std::ranges::is_sorted(index, std::greater<>{}, &model::FundRankingRow::score));

  std::vector<model::FundRankingRow> paged;
  for (int id = 2; id <= 5; ++id) {
    auto page = ok_value<Page>(run, id);
    EXPECT_EQ(page.total, static_cast<int64_t>(index.size()));
    // Page `id` starts at (id − 2) × 150, capped at the index size. With 320 funds the pages hold
    // 150, 150, 20 and 0 items.
    std::size_t start = std::min(index.size(), static_cast<std::size_t>(id - 2) * 150);
    EXPECT_EQ(page.items.size(), std::min<std::size_t>(150, index.size() - start)) << id;
    paged.insert(paged.end(), page.items.begin(), page.items.end());
  }
  // The pages together give the whole index, in the same order.
  EXPECT_EQ(paged, index);
  EXPECT_EQ(answer(run, 6), error_line(6, "fund index all HTTP 401 Unauthorized"));
  EXPECT_EQ(answer(run, 7), error_line(7, "fund index all HTTP 400 Bad Request"));
  // Past the data every fund is scored on its last NAV; before it there are no funds.
  EXPECT_EQ(ok_value<std::vector<model::FundRankingRow>>(run, 8).size(), index.size());
  EXPECT_EQ(answer(run, 9), R"({"id":9,"ok":[]})");

  // The history of the best fund, an unknown fund, and a purchase whose name the fund search
  // supplies.
  // The best fund with a year of history at least (the others have no all-time-high score).
  auto best_it =
      std::ranges::find_if(index, [](const auto& row) { return row.ath_score.has_value(); });
  ASSERT_NE(best_it, index.end());
  const model::FundRankingRow& best = *best_it;
  std::string today = sim::today_string();
  std::string year_ago = sim::format_date(sim::add_days(*sim::parse_date(today), -366));
  auto more = service->drive({
      call(1, "get_fund_history", "{" + t + R"(,"code":")" + best.code + "\"}"),
      call(2, "get_fund_history", "{" + t + R"(,"code":"999999x"})"),
      call(3, "upsert_actual_holding",
           "{" + t + R"(,"fundCode":")" + best.code + R"(","amount":1000,"buyDate":")" + year_ago +
               "\"}"),
  });
  ASSERT_EQ(more.exit_code, 0) << more.errors;
  std::optional<HistoryPayload> found, missing;
  for (const std::string& line : more.lines) {
    HistoryEvent e;
    std::string error;
    if (!line.starts_with(R"({"event":"fund-history-result")")) continue;
    ASSERT_TRUE(json::read_text(line, e, error)) << line << ": " << error;
    (e.payload.code == best.code ? found : missing) = std::move(e.payload);
  }
  ASSERT_TRUE(found && found->history) << (found && found->error ? *found->error : "no event");
  const Detail& h = *found->history;
  ASSERT_GT(h.points.size(), 200u);
  EXPECT_TRUE(std::ranges::is_sorted(h.points, {}, &model::PricePoint::date));
  // Every point lies after the date 366 days back, and none after today.
  EXPECT_GT(h.points.front().date, year_ago);
  EXPECT_LE(h.points.back().date, today);
  for (const auto& p : h.points)
    EXPECT_GT(p.nav, 0) << p.date;
  // The score holds between 10 and 12 period ranks, each within the size of the index.
  EXPECT_GE(h.metrics.period_profit_ranks.size(), 10u);
  EXPECT_LE(h.metrics.period_profit_ranks.size(), 12u);
  for (uint64_t rank : h.metrics.period_profit_ranks) {
    EXPECT_GE(rank, 1u);
    EXPECT_LE(rank, index.size());
  }
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, "fund list HTTP 404 Not Found");

  // The purchase sent no name, yet the holding carries the index name of the fund.
  auto holdings = ok_value<std::vector<model::ActualHoldingView>>(more, 3);
  ASSERT_EQ(holdings.size(), 1u) << answer(more, 3);
  EXPECT_EQ(holdings[0].fund_name, best.name);
  // Valued at the last NAV before today, or at the last one when none is earlier.
  auto before_today = std::ranges::find_if(h.points.rbegin(), h.points.rend(),
                                           [&](const auto& p) { return p.date < today; });
  EXPECT_DOUBLE_EQ(holdings[0].latest_nav,
                   before_today != h.points.rend() ? before_today->nav : h.points.back().nav);
}

TEST_F(StandinService, CarriesASimulationThroughBuyingAndSteppingOverSeveralFunds) {
  TempDataDir app_data;
  std::string token = register_user("sim@example.com", "pw");
  const std::string t = R"("token":")" + token + "\"";
  auto index_run = service->drive({call(1, "get_fund_index_from_server", "{" + t + "}")});
  auto index = ok_value<std::vector<model::FundRankingRow>>(index_run, 1);
  std::vector<model::FundRankingRow> picks;
  std::ranges::copy_if(index, std::back_inserter(picks),
                       [](const auto& row) { return row.ath_score.has_value(); });
  ASSERT_GE(picks.size(), 2u);
  // The first two of them in ranking order, which the dashboard's lots are expected to follow.
  picks.resize(2);

  std::string start = sim::format_date(sim::add_days(*sim::parse_date(sim::today_string()), -200));
  auto created = service->drive({call(1, "create_simulation_project",
                                      "{" + t + R"(,"name":"try","startDate":")" + start + "\"}")});
  auto project = ok_value<model::SimulationProjectSummary>(created, 1);
  ASSERT_FALSE(project.id.empty()) << answer(created, 1);
  const std::string id = R"(,"id":")" + project.id + "\"";
  // One call at a time: both change the same project file.
  for (const auto& row : picks) {
    // Each purchase is its own driver run, and the next starts only after the previous one has
    // finished.
    auto bought = service->drive(
        {call(1, "buy_simulation_fund",
              "{" + t + id + R"(,"fundCode":")" + row.code + R"(","amount":1000})")});
    ASSERT_FALSE(ok_value<model::SimulationDashboardView>(bought, 1).id.empty())
        << answer(bought, 1);
  }
  // Valuing the lots after the step needs both funds' histories from the fund search.
  auto stepped =
      service->drive({call(1, "step_simulation_calendar_days", "{" + t + id + R"(,"days":30})")});
  auto dashboard = ok_value<model::SimulationDashboardView>(stepped, 1);
  ASSERT_EQ(dashboard.holdings.size(), 2u) << answer(stepped, 1);
  double value = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& lot = dashboard.holdings[i];
    EXPECT_EQ(lot.fund_code, picks[i].code);
    EXPECT_EQ(lot.fund_name, picks[i].name);
    EXPECT_GT(lot.current_nav, 0);
    // Both lots were bought on the project's current date, so a 30-day step leaves each held 30
    // days.
    EXPECT_EQ(lot.hold_days, 30);
    value += lot.market_value;
  }
  // The dashboard total matches the sum of the lots' market values, within rounding.
  EXPECT_NEAR(dashboard.holdings_value, value, 1e-6);
  EXPECT_FALSE(dashboard.rankings.empty());
}

TEST_F(StandinService, KeepsItsCertificatesAcrossStartsWithThePrivateKeyPrivate) {
  fs::path data = *folder / "data";
  // The suite's service has already created these files, and a second service on the same folder
  // must reuse them.
  std::string before = read_file(data / "ca.pem");
  {
    // The second service runs beside the suite's own on another free port, and stops at the end of
    // the block.
    Service again(data);
    EXPECT_EQ(again.ca_file(), (data / "ca.pem").string());
    auto run = again.drive({call(1, "user_me", R"({"token":""})")});
    EXPECT_EQ(answer(run, 1), error_line(1, "me HTTP 401 Unauthorized"));
  }
  EXPECT_EQ(read_file(data / "ca.pem"), before);
  // The server key must be readable and writable by its owner only (0600).
  EXPECT_EQ(fs::status(data / "server.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StandinService, KeepsAccountsAndSessionsAcrossRestarts) {
  fs::path data = *folder / "restarted";
  const std::string email = "kept@example.com";
  model::AuthResponse registered;
  {
    // A separate folder, and the first service is stopped at the end of the block before the
    // second one reads it.
    Service first(data);
    registered = register_with(first, email, "yesterday");
  }
  fs::path file = data / "accounts.json";
  std::string stored = read_file(file);
  // Neither the password nor the session token appears in the stored text.
  EXPECT_EQ(stored.find("yesterday"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(registered.token), std::string::npos) << stored;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  Service second(data);
  // After the restart, the password, the old session and the registered address must all still be
  // known.
  auto run = second.drive({
      call(1, "user_login", login_args(email, "yesterday")),
      call(2, "user_login", login_args(email, "wrong")),
      call(3, "user_me", R"({"token":")" + registered.token + "\"}"),
      call(4, "user_register_send_code", R"({"email":")" + email + "\"}"),
  });
  EXPECT_EQ(ok_value<model::AuthResponse>(run, 1).user, registered.user);
  EXPECT_EQ(answer(run, 2), error_line(2, "login HTTP 401 Unauthorized"));
  EXPECT_EQ(ok_value<model::UserMe>(run, 3).email, email);
  EXPECT_EQ(answer(run, 4), error_line(4, "register send code HTTP 409 Conflict"));
  // The ids go on where they stopped.
  EXPECT_GT(register_with(second, "new@example.com", "today").user.id, registered.user.id);
  // Leftover ".tmp-" files would show that a write was not completed.
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(StandinService, RefusesAnAccountsFileItCannotReadAndLeavesItAsItWas) {
  fs::path data = *folder / "unreadable";
  // Four accounts files the service cannot use: truncated JSON, text that is not JSON, "users" as
  // an object, and bytes that are not text.
  for (const char* text : {R"({"next_id":2,"users":[{"id":1,"email":"a@b.c")", "accounts",
                           R"({"next_id":2,"users":{},"sessions":[]})", "\xff\xfe"}) {
    write_file(data / "accounts.json", text);
    // Each start must end with exit code 1, name the file in its errors, and leave the file
    // untouched.
    Ended ended = run_to_end({"--port", "0", "--data", data.string()});
    EXPECT_EQ(ended.exit_code, 1) << text;
    EXPECT_NE(ended.errors.find((data / "accounts.json").string()), std::string::npos)
        << ended.errors;
    EXPECT_EQ(read_file(data / "accounts.json"), text);
  }
}

TEST_F(StandinService, RefusesABusyPortAndTheFirstKeepsServing) {
  // The suite's service port, taken from after the last ':' of its origin.
  std::string port = service->origin().substr(service->origin().rfind(':') + 1);
  Ended second = run_to_end({"--port", port, "--data", (*folder / "second").string()});
  // A busy port ends the second process with exit code 3 and this exact message on standard error.
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_EQ(second.errors, "port " + port +
                               " is already in use (is another nuvek-standin-service running?): "
                               "stop that one or choose another port with --port\n");
  std::string token = register_user("still@example.com", "pw");
  auto run = service->drive({call(1, "user_me", R"({"token":")" + token + "\"}")});
  EXPECT_EQ(ok_value<model::UserMe>(run, 1).email, "still@example.com");
}

TEST_F(StandinService, GeneratesTheAskedNumberOfFundsKeepingTheFirstOnes) {
  // Every value is refused with exit code 2, the empty one included.
  for (const char* bad : {"0", "-3", "12x", "50001", ""}) {
    EXPECT_EQ(run_to_end({"--port", "0", "--data", (*folder / "data").string(), "--funds", bad})
                  .exit_code,
              2)
        << bad;
  }

  TempDataDir app_data;
  // A second service of 1,500 funds shares the suite's data folder, but needs its own
  // registration.
  Service large(*folder / "data", {"--funds", "1500"});
  const std::string email = "many@example.com";
  large.drive({call(1, "user_register_send_code", R"({"email":")" + email + "\"}")});
  auto registered = large.drive(
      {call(1, "user_register", account_args(email, large.code_for(email, "register"), "pw"))});
  std::string token = ok_value<model::AuthResponse>(registered, 1).token;
  const std::string t = R"("token":")" + token + "\"";
  std::string default_token = register_user("few@example.com", "pw");
  auto few_run = service->drive(
      {call(1, "get_fund_index_from_server", R"({"token":")" + default_token + "\"}")});
  auto few = ok_value<std::vector<model::FundRankingRow>>(few_run, 1);

  auto run = large.drive({
      call(1, "get_fund_index_from_server", "{" + t + "}"),
      call(2, "get_fund_index_from_server", "{" + t + R"(,"sortBy":"ath_score"})"),
  });
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  auto index = ok_value<std::vector<model::FundRankingRow>>(run, 1);
  ASSERT_EQ(index.size(), 1500u);
  std::set<std::string> codes;
  for (const auto& row : index)
    codes.insert(row.code);
  EXPECT_EQ(codes.size(), index.size());
  // Every fund of the default service appears among the 1,500 as well, since a larger count keeps
  // the first funds.
  for (const auto& row : few)
    EXPECT_TRUE(codes.contains(row.code)) << row.code;

  // Young funds have no all-time-high score and come after the scored ones.
  auto by_ath = ok_value<std::vector<model::FundRankingRow>>(run, 2);
  auto unscored = std::ranges::find_if(by_ath, [](const auto& r) { return !r.ath_score; });
  ASSERT_NE(unscored, by_ath.end());
  // More than 1,000 funds carry an all-time-high score, and from the first unscored one onwards
  // none does.
  EXPECT_GT(unscored - by_ath.begin(), 1000);
  EXPECT_TRUE(std::all_of(unscored, by_ath.end(), [](const auto& r) { return !r.ath_score; }));

  // A young fund refuses a purchase dated before its first NAV and takes one after it; its
  // history carries monthly ranks for the months it has lived through.
  std::string today = sim::today_string();
  std::string two_years_ago = sim::format_date(sim::add_days(*sim::parse_date(today), -730));
  const std::string young = unscored->code;
  // A three-year history of the young fund, and purchases two years back and today.
  auto more = large.drive({
      call(1, "get_fund_history",
           "{" + t + R"(,"code":")" + young + R"(","period":"three_years"})"),
      call(2, "upsert_actual_holding",
           "{" + t + R"(,"fundCode":")" + young + R"(","amount":1000,"buyDate":")" + two_years_ago +
               "\"}"),
      call(3, "upsert_actual_holding",
           "{" + t + R"(,"fundCode":")" + young + R"(","amount":1000,"buyDate":")" + today + "\"}"),
  });
  ASSERT_EQ(more.exit_code, 0) << more.errors;
  std::optional<HistoryPayload> history;
  for (const std::string& line : more.lines) {
    HistoryEvent e;
    std::string error;
    // Lines that fail to parse are skipped here, and the last history event wins.
    if (line.starts_with(R"({"event":"fund-history-result")") && json::read_text(line, e, error))
      history = std::move(e.payload);
  }
  ASSERT_TRUE(history && history->history);
  const auto& points = history->history->points;
  ASSERT_FALSE(points.empty());
  EXPECT_LT(points.size(), 250u);
  // The fund's first NAV comes after the date two years back, which is why the purchase on that
  // date is refused.
  EXPECT_GT(points.front().date, two_years_ago);
  std::size_t months = 0;
  // Counts month changes between neighbouring points. Points in January, January, February and
  // March give 2.
  for (std::size_t i = 1; i < points.size(); ++i)
    months += points[i].date.substr(0, 7) != points[i - 1].date.substr(0, 7);
  // A fund has no more monthly ranks than the months it has lived through.
  EXPECT_LE(history->history->metrics.period_profit_ranks.size(), months);
  for (uint64_t rank : history->history->metrics.period_profit_ranks) {
    EXPECT_GE(rank, 1u);
    EXPECT_LE(rank, 1500u);
  }
  EXPECT_EQ(answer(more, 2), error_line(2, "买入日期之前没有可用净值，无法买入"));
  auto held = ok_value<std::vector<model::ActualHoldingView>>(more, 3);
  ASSERT_EQ(held.size(), 1u) << answer(more, 3);
  EXPECT_EQ(held[0].fund_code, young);
}

}  // namespace
}  // namespace nuvek::test
