// nuvek-standin-service: a local stand-in for the fund service, for running and trying the
// application without the real one. It serves generated funds and keeps its accounts in its data
// folder.
//
//   nuvek-standin-service [--port 8443] [--data <folder>] [--funds 360]
//
// The folder (default $XDG_DATA_HOME/nuvek-standin or ~/.local/share/nuvek-standin) holds the
// service's CA certificate ca.pem, which the application trusts when built with NUVEK_CA_FILE
// pointing at it, and accounts.json, the accounts and their sessions. A port that another process
// listens on is refused (exit code 3). Once listening, the service prints "listening on <origin>
// (CA file: <path>)"; verification codes that the real service would e-mail are printed too.
//
// Fund data end on the day the service started. Unknown fund codes get 404 from the history and
// rank requests and are left out of a fund search; every fund request needs a token that
// log-in, registration or a password reset gave. `--funds` sets how many funds are generated; the
// first ones are the same whatever the count. About a quarter of the funds start late, so some
// have too short a history for an all-time-high score and a first NAV only weeks old.
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "json/record.h"
#include "model/fund.h"
#include "simulation/dates.h"
#include "standin/accounts.h"
#include "standin/funds.h"
#include "standin/pki.h"

namespace {

using namespace nuvek;
using standin::Answer;
using standin::error_answer;

struct SearchBody {
  std::vector<std::string> codes;
};
struct EmailBody {
  std::string email;
};
struct LoginBody {
  std::string email;
  std::string password;
};
struct CodeBody {
  std::string code;
  std::string email;
  std::string password;
};

}  // namespace

template <>
struct nuvek::json::Describe<SearchBody> {
  static constexpr std::string_view name = "SearchBody";
  static constexpr auto fields = std::make_tuple(field("codes", &SearchBody::codes));
};
template <>
struct nuvek::json::Describe<EmailBody> {
  static constexpr std::string_view name = "EmailBody";
  static constexpr auto fields = std::make_tuple(field("email", &EmailBody::email));
};
template <>
struct nuvek::json::Describe<LoginBody> {
  static constexpr std::string_view name = "LoginBody";
  static constexpr auto fields =
      std::make_tuple(field("email", &LoginBody::email), field("password", &LoginBody::password));
};
template <>
struct nuvek::json::Describe<CodeBody> {
  static constexpr std::string_view name = "CodeBody";
  static constexpr auto fields =
      std::make_tuple(field("code", &CodeBody::code), field("email", &CodeBody::email),
                      field("password", &CodeBody::password));
};

namespace {

constexpr std::size_t default_fund_count = 360;
// Codes are a two-digit prefix out of six and four digits: 60,000 in all.
constexpr std::size_t max_fund_count = 50'000;
constexpr int port_in_use_exit = 3;

std::mutex console_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void send(httplib::Response& res, Answer answer) {
  res.status = answer.status;
  res.set_content(std::move(answer.body), "application/json");
}

template <class Body>
std::optional<Body> read_body(const httplib::Request& req, httplib::Response& res) {
  Body body;
  std::string error;
  if (json::read_text(req.body, body, error)) return body;
  send(res, error_answer(400, "invalid request body: " + error));
  return std::nullopt;
}

std::string_view bearer_token(const httplib::Request& req) {
  auto it = req.headers.find("Authorization");
  if (it == req.headers.end()) return {};
  std::string_view value = it->second;
  if (!value.starts_with("Bearer ")) return {};
  return value.substr(7);
}

class Service {
 public:
  Service(std::size_t fund_count, sim::Date today, const std::filesystem::path& data)
      : funds_(fund_count, today), accounts_(print_line, data / "accounts.json") {}

  Status load_accounts() { return accounts_.load(); }

  void install(httplib::Server& server) {
    server.Post("/api/v1/funds/search", [this](const auto& req, auto& res) { search(req, res); });
    server.Get("/api/v1/funds/full_index", [this](const auto& req, auto& res) { index(req, res); });
    server.Get(R"(/api/v1/funds/([^/]+)/(history|rank))",
               [this](const auto& req, auto& res) { fund_series(req, res); });

    server.Post("/api/v1/auth/login", [this](const auto& req, auto& res) {
      if (auto b = read_body<LoginBody>(req, res))
        send(res, accounts_.login(b->email, b->password));
    });
    server.Post("/api/v1/auth/register", [this](const auto& req, auto& res) {
      if (auto b = read_body<CodeBody>(req, res)) {
        send(res, accounts_.register_user(b->code, b->email, b->password));
      }
    });
    server.Post("/api/v1/auth/register/send-code", [this](const auto& req, auto& res) {
      if (auto b = read_body<EmailBody>(req, res))
        send(res, accounts_.send_register_code(b->email));
    });
    server.Post("/api/v1/auth/password-reset/send-code", [this](const auto& req, auto& res) {
      if (auto b = read_body<EmailBody>(req, res)) send(res, accounts_.send_reset_code(b->email));
    });
    server.Post("/api/v1/auth/password-reset", [this](const auto& req, auto& res) {
      if (auto b = read_body<CodeBody>(req, res)) {
        send(res, accounts_.reset_password(b->code, b->email, b->password));
      }
    });
    server.Get("/api/v1/users/me",
               [this](const auto& req, auto& res) { send(res, accounts_.me(bearer_token(req))); });
  }

 private:
  bool authorised(const httplib::Request& req, httplib::Response& res) {
    if (accounts_.authorised(bearer_token(req))) return true;
    send(res, error_answer(401, "not logged in"));
    return false;
  }

  // The `end` query as a date; today when it is absent.
  std::optional<sim::Date> end_date(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("end")) return funds_.today();
    auto date = sim::parse_date(req.get_param_value("end"));
    if (date) return *date;
    send(res, error_answer(400, date.error()));
    return std::nullopt;
  }

  void search(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = read_body<SearchBody>(req, res);
    if (!body) return;
    // Unknown codes are left out; a repeated code is answered once.
    std::vector<model::FundSearchHistoryItem> items;
    std::unordered_set<std::string_view> seen;
    for (const std::string& code : body->codes) {
      const standin::Fund* fund = funds_.find(code);
      if (fund == nullptr || !seen.insert(fund->code).second) continue;
      items.push_back({fund->code, fund->name, funds_.search_history(*fund)});
    }
    send(res, {200, json::write_compact(items)});
  }

  void index(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto end = end_date(req, res);
    if (!end) return;
    std::string sort_by = req.has_param("sort_by") ? req.get_param_value("sort_by") : "";
    send(res, {200, json::write_compact(funds_.index(sort_by, *end))});
  }

  void fund_series(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::string period = req.has_param("period") ? req.get_param_value("period") : "1y";
    auto window = standin::parse_period(period);
    if (!window) return send(res, error_answer(400, "unknown period: " + period));
    auto end = end_date(req, res);
    if (!end) return;
    const standin::Fund* fund = funds_.find(req.matches[1].str());
    if (fund == nullptr) return send(res, error_answer(404, "fund not found"));
    if (req.matches[2] == "history") {
      send(res, {200, json::write_compact(funds_.history(*fund, *window, *end))});
    } else {
      send(res, {200, json::write_compact(funds_.ranks(*fund, *window, *end))});
    }
  }

  standin::FundData funds_;
  standin::Accounts accounts_;
};

std::filesystem::path default_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "nuvek-standin";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/nuvek-standin";
}

int usage() {
  std::fputs("usage: nuvek-standin-service [--port 8443] [--data <folder>] [--funds 360]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8443;
  std::size_t fund_count = default_fund_count;
  std::filesystem::path data = default_data_folder();
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--port" && i + 1 < argc) {
      std::string_view text = argv[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[i]);
        return usage();
      }
    } else if (flag == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (flag == "--funds" && i + 1 < argc) {
      std::string_view text = argv[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fund_count);
      if (ec != std::errc() || end != text.data() + text.size() || fund_count == 0 ||
          fund_count > max_fund_count) {
        std::fprintf(stderr, "invalid fund count (1 to %zu): %s\n", max_fund_count, argv[i]);
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (sodium_init() < 0) {
    std::fputs("cannot initialise libsodium\n", stderr);
    return 1;
  }
  auto certs = standin::ensure_certificates(data);
  if (!certs) {
    std::fprintf(stderr, "%s\n", certs.error().c_str());
    return 1;
  }

  // Signals are taken by one thread, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::SSLServer server(certs->cert_file.c_str(), certs->key_file.c_str());
  if (!server.is_valid()) {
    std::fputs("cannot set up TLS with the stored certificate\n", stderr);
    return 1;
  }
  Service service(fund_count, *sim::parse_date(sim::today_string()), data);
  if (auto loaded = service.load_accounts(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  service.install(server);
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100'000);
  server.set_keep_alive_timeout(2);
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // cpp-httplib would compress on its own, with brotli at quality 11: seconds for a large
    // search answer. The request object is not const where the server made it.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send(res, error_answer(500, "internal error"));
      });

  // cpp-httplib would set SO_REUSEPORT, with which a second service binds the same port and the
  // kernel splits the connections between the two (and their CAs).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    if (errno == EADDRINUSE) {
      std::fprintf(stderr,
                   "port %d is already in use (is another nuvek-standin-service running?): stop "
                   "that one or choose another port with --port\n",
                   port);
      return port_in_use_exit;
    }
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  std::thread([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // stop() is lost on a server that has not begun to listen.
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.stop();
  }).detach();

  print_line("listening on https://127.0.0.1:" + std::to_string(bound) +
             " (CA file: " + std::filesystem::absolute(certs->ca_file).string() + ")");
  server.listen_after_bind();
  return 0;
}
