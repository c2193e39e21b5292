// nuvek-driver: feeds command calls into the dispatcher as the shell does and prints every answer
// and event, one JSON object per line.
//
//   stdin:  {"id": <any JSON>, "cmd": "<name>", "args": {...}}
//   stdout: {"id": ..., "ok": <answer>} | {"id": ..., "err": "<text>"}
//           {"event": "<name>", "payload": <payload>}
//
// Asynchronous commands run concurrently; at the end of the input the driver waits for every
// pending call, then exits 0. Every fund service request ends within its bound
// (--service-timeout-ms, two minutes unless given), so the wait does too.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "json/buffer_pool.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lib.h"
#include "server/http.h"

namespace {

using namespace nuvek;

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    json::Writer w;
    w.begin_object();
    w.key("event");
    w.string(event);
    w.key("payload");
    w.raw(payload);
    w.end_object();
    print_line(w.str());
  }
};

// Calls still to be answered; main waits for zero at the end of the input.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

std::string answer_line(std::string_view id, bool ok, const std::string& payload) {
  json::Writer w;
  w.reserve(id.size() + payload.size() + 16);  // an error text may grow by its escapes
  w.begin_object();
  w.key("id");
  w.raw(id);
  if (ok) {
    w.key("ok");
    w.raw(payload);
  } else {
    w.key("err");
    w.string(payload);
  }
  w.end_object();
  return w.take();
}

struct Request {
  std::string id = "null";
  std::string cmd;
  std::string args = "{}";
};

bool parse_request(std::string_view line, Request& out, std::string& error) {
  json::Reader r(line);
  bool have_cmd = false;
  if (r.begin_object()) {
    std::string_view key;
    while (r.next_member(key)) {
      std::string_view raw;
      if (key == "cmd") {
        if (!r.read_string(out.cmd)) break;
        have_cmd = true;
      } else if (key == "id" || key == "args") {
        if (!r.slice_value(raw)) break;
        (key == "id" ? out.id : out.args) = std::string(raw);
      } else if (!r.skip_value()) {
        break;
      }
    }
  }
  if (!r.finish()) {
    error = "invalid request line: " + r.error();
    return false;
  }
  if (!have_cmd) {
    error = "invalid request line: missing field `cmd`";
    return false;
  }
  return true;
}

int usage() {
  std::fputs(
      "usage: nuvek-driver [--service-origin https://host[:port]] [--ca-file ca.pem]\n"
      "                    [--service-timeout-ms n]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string origin;
  std::string ca_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if ((flag == "--service-origin" || flag == "--ca-file") && i + 1 < argc) {
      (flag == "--service-origin" ? origin : ca_file) = argv[++i];
    } else if (flag == "--service-timeout-ms" && i + 1 < argc) {
      // The bound of each fund service request, and of the requests under one project's lock.
      char* end = nullptr;
      long long ms = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || ms <= 0) return usage();
      server::HttpLimits limits = server::http_limits();
      limits.service_timeout = std::chrono::milliseconds(ms);
      server::set_http_limits(limits);
    } else {
      return usage();
    }
  }
  if (!origin.empty() || !ca_file.empty()) {
    auto endpoint = server::service_endpoint();
    if (origin.empty()) origin = endpoint.origin;
    if (auto set = server::set_service_endpoint(origin, ca_file); !set) {
      std::fprintf(stderr, "nuvek-driver: %s\n", set.error().c_str());
      return 2;
    }
  }

  auto app = std::make_shared<PrintingApp>();
  auto pending = std::make_shared<Pending>();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Request request;
    std::string error;
    if (!parse_request(line, request, error)) {
      print_line(answer_line(request.id, false, error));
      continue;
    }
    pending->add();
    command::Call call{
        .name = request.cmd,
        .args = command::Args(std::move(request.args)),
        .responder = command::Responder([id = request.id, pending](bool ok, std::string payload) {
          std::string line = answer_line(id, ok, payload);
          print_line(line);
          // Large answers come back often: their buffers are kept for the next ones.
          json::give_buffer(std::move(line));
          json::give_buffer(std::move(payload));
          pending->done();
        }),
        .app = app,
    };
    if (!dispatch_command(call)) {
      call.responder.reject(command_not_found(call.name));
    }
  }
  pending->wait();
  return 0;
}
