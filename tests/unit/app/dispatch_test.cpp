/*
 * Checks how commands are routed and answered: dispatch_command must take only exact names,
 * argument errors must name the command and key and leave the data folder untouched, and replies
 * must carry the expected payloads. Further tests pin the answer-once rule of Responder, the
 * turning of a body's exception into a rejection with its text, and that copies and moves of Args
 * keep their own values. Each command test runs in a fresh TempDataDir so file effects can be
 * checked.
 */
#include "lib.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <stdexcept>

#include "command/bodies.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using test::TempDataDir;

// What one call produced: whether dispatch took it, whether the responder fired, and with what
// result.
struct Answer {
  bool routed = false;
  bool answered = false;
  bool ok = false;
  std::string payload;
};

// Runs a synchronous command and returns how it was answered.
Answer call(std::string name, std::string args) {
  // Declared before c, so the responder's reference to it stays valid for as long as c lives.
  Answer a;
  command::Call c{.name = std::move(name),
                  .args = command::Args(std::move(args)),
                  .responder = command::Responder([&](bool ok, std::string payload) {
                    // A second answer on the same responder is a failure, not an overwrite.
                    EXPECT_FALSE(a.answered) << "answered twice";
                    a.answered = true;
                    a.ok = ok;
                    a.payload = std::move(payload);
                  })};
  a.routed = dispatch_command(c);
  if (!a.routed) {
    EXPECT_FALSE(a.answered) << "an unrouted call is left to the shell";
    // The test answers as the shell would, so the payload becomes "Command {name} not found".
    c.responder.reject(command_not_found(c.name));
  }
  return a;
}

TEST(Dispatch, OnlyExactNamesAreRouted) {
  TempDataDir dir;
  // Names differing only by case, a trailing space, a prefix or being empty are all refused.
  for (const char* name :
       {"get_fund_confiG", "get_fund_config ", "get_fund", "", "GET_FUND_CONFIG"}) {
    Answer a = call(name, "{}");
    EXPECT_FALSE(a.routed) << name;
    EXPECT_EQ(a.payload, "Command " + std::string(name) + " not found");
  }
  // Unknown argument keys are ignored; an empty list is answered without writing fund_config.json.
  Answer a = call("get_fund_config", R"({"ignored": 1})");
  EXPECT_TRUE(a.routed);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, R"({"funds":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "fund_config.json"));
}

TEST(Dispatch, ArgumentErrorsNameCommandAndKeyAndTouchNoFile) {
  TempDataDir dir;
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"delete_fund_config", "{}",
       "invalid args `code` for command `delete_fund_config`: command delete_fund_config missing "
       "required key code"},
      {"delete_fund_config", R"({"Code": "1"})",
       "invalid args `code` for command `delete_fund_config`: command delete_fund_config missing "
       "required key code"},
      {"add_fund_config", R"({"code": 5, "name": "x"})",
       "invalid args `code` for command `add_fund_config`: invalid type: integer `5`, expected a "
       "string"},
      {"add_fund_config", R"({"code": null, "name": "x"})",
       "invalid args `code` for command `add_fund_config`: invalid type: null, expected a string"},
      {"add_fund_config", R"({"name": 1})",
       "invalid args `code` for command `add_fund_config`: command add_fund_config missing "
       "required key code"},
      {"add_fund_config", R"({"code": "1"})",
       "invalid args `name` for command `add_fund_config`: command add_fund_config missing "
       "required key name"},
      {"replace_fund_config", R"({"entries": {}})",
       "invalid args `entries` for command `replace_fund_config`: invalid type: map, expected a "
       "sequence"},
      {"replace_fund_config", R"({"entries": [["1"]]})",
       "invalid args `entries` for command `replace_fund_config`: invalid length 1, expected "
       "struct FundConfigItem with 2 elements"},
      {"replace_fund_config", R"({"entries": [["1", "a", "b"]]})",
       "invalid args `entries` for command `replace_fund_config`: invalid length 3, expected "
       "fewer elements in array"},
      {"replace_fund_config", R"({"entries": [{"code": "1", "code": "2", "name": ""}]})",
       "invalid args `entries` for command `replace_fund_config`: duplicate field `code`"},
      {"replace_fund_config", R"({"entries": [{"code": "1"}]})",
       "invalid args `entries` for command `replace_fund_config`: missing field `name`"},
      {"delete_simulation_project", R"({"id": ["sim-1"]})",
       "invalid args `id` for command `delete_simulation_project`: invalid type: sequence, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args);
    ASSERT_TRUE(a.routed) << c.name;
    ASSERT_TRUE(a.answered) << c.name;
    EXPECT_FALSE(a.ok) << c.name << " " << c.args;
    EXPECT_EQ(a.payload, c.error) << c.name << " " << c.args;
  }
  // Not even the data folder is created when every call fails on its arguments.
  EXPECT_FALSE(std::filesystem::exists(dir.data())) << "no argument error reaches the files";
}

TEST(Dispatch, StringArgumentsAreUsedUnchangedAndOtherKeysIgnored) {
  TempDataDir dir;
  Answer a = call("add_fund_config", R"({"name": "基金\n", "code": "00\u00301", "x": [1]})");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"([{"code":"0001","name":"基金"}])");
  // An entry may be a two-element array of code and name or an object; both forms mix in one list.
  a = call("replace_fund_config",
           R"({"entries": [["7", "a"], {"name": "b", "code": "8", "z": 0}]})");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"([{"code":"7","name":"a"},{"code":"8","name":"b"}])");
}

TEST(Dispatch, DeleteSimulationProject) {
  TempDataDir dir;
  auto file = dir.data() / "simulations" / "sim-17.json";
  test::write_file(file, "not even a project");
  test::write_file(dir.data() / "x.json", "{}");
  // Every id without a saved project is refused with the same text, including "../x", whose x.json
  // outside the simulations folder must survive.
  for (const char* id : {"../x", "sim-", "sim-abc", "sim-18"}) {
    Answer a = call("delete_simulation_project", std::string(R"({"id": ")") + id + "\"}");
    EXPECT_FALSE(a.ok) << id;
    EXPECT_EQ(a.payload, "模拟项目不存在") << id;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.data() / "x.json"));
  // The file is removed without its content being read as a project; success answers JSON null.
  Answer a = call("delete_simulation_project", R"({"id": "sim-17"})");
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  EXPECT_FALSE(std::filesystem::exists(file));
  // A second delete of the same id finds nothing.
  a = call("delete_simulation_project", R"({"id": "sim-17"})");
  EXPECT_EQ(a.payload, "模拟项目不存在");
}

TEST(Responder, AnswersExactlyOnce) {
  int answers = 0;
  std::string last;
  {
    command::Responder r([&](bool ok, std::string payload) {
      ++answers;
      last = (ok ? "ok:" : "err:") + payload;
    });
    r.resolve("1");
    // Only the first answer counts; the later reject is dropped.
    r.reject("late");
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "ok:1");
  {
    command::Responder dropped([&](bool ok, std::string payload) {
      ++answers;
      last = (ok ? "ok:" : "err:") + payload;
    });
    // Destroying the moved-from object sends nothing; the moved-to one, never answered, rejects
    // with a fixed text on destruction, making the second answer.
    command::Responder moved = std::move(dropped);
  }
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(last, "err:command ended without an answer");
}

TEST(CommandBoundary, AnExceptionOfABodyRejectsTheCallWithItsText) {
  std::vector<std::string> answers;
  auto call_of = [&] {
    return command::Call{.name = "x",
                         .args = command::Args(),
                         .responder = command::Responder([&](bool ok, std::string payload) {
                           answers.push_back((ok ? "ok:" : "err:") + payload);
                         })};
  };
  command::Call sync_call = call_of();
  command::run_sync_body([](command::Call&) { throw std::runtime_error("disk on fire"); },
                         sync_call);
  command::Call answered_call = call_of();
  // A body that resolves and then throws keeps its answer; the thrown int adds none.
  command::run_sync_body(
      [](command::Call& c) {
        c.responder.resolve("1");
        throw 5;
      },
      answered_call);

  boost::asio::io_context io;
  // The co_return makes this lambda a coroutine, so the exception leaves through the awaitable.
  constexpr command::AsyncBody throwing = [](command::Call&) -> boost::asio::awaitable<void> {
    throw std::length_error("too long");
    co_return;
  };
  boost::asio::co_spawn(io, command::run_async_body(throwing, call_of()), boost::asio::detached);
  io.run();
  EXPECT_EQ(answers, (std::vector<std::string>{"err:disk on fire", "ok:1", "err:too long"}));
}

TEST(Args, CopiesAndMovesOfAnIndexedShortTextKeepTheirOwnValues) {
  command::Args original(R"({"a":"1","b":2})");
  // find is called first so the original holds an index before it is copied and moved; a string
  // value comes back with its quotes.
  ASSERT_EQ(original.find("a"), R"("1")");  // indexes the text
  command::Args copy = original;
  command::Args moved = std::move(original);
  // A short text lives inside the object: the same bytes now hold other values.
  original = command::Args(R"({"a":"9","b":7})");
  EXPECT_EQ(copy.find("a"), R"("1")");
  EXPECT_EQ(moved.find("b"), "2");
  EXPECT_EQ(moved.find("c"), std::nullopt);
  EXPECT_EQ(original.find("b"), "7");
}

}  // namespace
}  // namespace nuvek
