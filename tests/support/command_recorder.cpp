/*
 * Runs one command through dispatch_command and records its answer and events in a Record shared
 * by the caller, the responder lambda and a RecordingApp. The responder sets answered and wakes
 * the waiting caller. emit clears event_before_answer when an event arrives after the answer. The
 * caller waits under the record's mutex, then returns a copy with routed added, so a late answer
 * or event after a timeout only touches the shared record.
 */
#include "command_recorder.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib.h"
#include "simulation/app_handle.h"

namespace nuvek::test {
namespace {

// Shared with the task, which may outlive a caller that gave up waiting.
struct Record {
  std::mutex mutex;
  std::condition_variable answered;
  CommandRun run;
};

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(record_->mutex);
    // Once answered, any further event clears the flag, and nothing sets it back.
    if (record_->run.answered) record_->run.event_before_answer = false;
    record_->run.events.push_back({std::string(event), std::move(payload)});
  }

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace

CommandRun run_command(std::string name, std::string args, int seconds) {
  auto record = std::make_shared<Record>();
  // The task shares it, and with it the record, for as long as it might emit.
  auto app = std::make_shared<RecordingApp>(record);
  command::Call call{.name = std::move(name),
                     .args = command::Args(std::move(args)),
                     .responder = command::Responder([record](bool ok, std::string payload) {
                       std::lock_guard lock(record->mutex);
                       record->run.answered = true;
                       record->run.ok = ok;
                       record->run.payload = std::move(payload);
                       record->answered.notify_all();
                     }),
                     .app = app};
  bool routed = dispatch_command(call);
  // An unrouted call gets the command_not_found text through the call's own responder, so the run
  // records it like any answer.
  if (!routed) call.responder.reject(command_not_found(call.name));
  std::unique_lock lock(record->mutex);
  // On timeout, wait_for returns with answered still false, and the returned copy reports that.
  record->answered.wait_for(lock, std::chrono::seconds(seconds),
                            [&] { return record->run.answered; });
  CommandRun run = record->run;
  run.routed = routed;
  return run;
}

}  // namespace nuvek::test
