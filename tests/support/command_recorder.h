#pragma once
// Runs one command call through dispatch_command, as the shell does, and records how it was
// answered and which events it emitted, in the order they happened.
//
//   CommandRun run = run_command("get_fund_history", R"({"token":"t","code":"1"})");
//   run.ok; run.payload;           // the answer: compact JSON, or the rejection text
//   run.events[0].name;            // "fund-history-result"
//   run.event_before_answer;       // every event came before the answer
#include <string>
#include <vector>

namespace nuvek::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

struct CommandRun {
  bool routed = false;
  bool answered = false;  // false: no answer within the time limit
  bool ok = false;
  std::string payload;
  std::vector<RecordedEvent> events;
  bool event_before_answer = true;  // no event arrived after the answer
};

// Waits up to `seconds` for the answer of an asynchronous command.
CommandRun run_command(std::string name, std::string args, int seconds = 30);

}  // namespace nuvek::test
