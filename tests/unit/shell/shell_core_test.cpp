/*
 * Tests ShellCore through a fake backend. Backend implements both ShellBackend and AppHandle and
 * owns the core, while each FakeWindow logs into vectors the window operations the core calls on
 * it. A page message goes through core.handle with an answer callback, and Backend::call captures
 * that answer when it is given before handle returns. The tests cover per-label grants, command
 * dispatch, checks on window creation, closing deferred past the answer until drain, lookup of
 * windows by label, updater failures answered from worker threads, and events delivered as scripts
 * on drain.
 */
#include "shell/shell_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nuvek::shell {
namespace {

class Backend;

// A window that records what the core asks of it.
class FakeWindow final : public PageWindow {
 public:
  FakeWindow(Backend& backend, WindowConfig config)
      : backend_(backend), config(std::move(config)) {}

  const std::string& label() const override { return config.label; }
  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  // Reports the visible flag the window was created with; show only logs and does not change it.
  bool is_visible() const override { return config.visible; }
  void focus() override { calls.push_back("focus"); }
  void minimize() override { calls.push_back("minimize"); }
  // Only flips the flag, so isMaximized answers true after one toggle and nothing is logged.
  void toggle_maximize() override { maximized = !maximized; }
  bool is_maximized() const override { return maximized; }
  // No test sets button_held, so startDragging is always refused with this message.
  Status start_dragging() override {
    if (!button_held) return fail("no mouse button is pressed in the window");
    calls.push_back("drag");
    return {};
  }
  void set_title(const std::string& title) override { calls.push_back("title " + title); }
  void resize(int width, int height) override {
    calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void close() override;
  void run_script(const std::string& script) override { scripts.push_back(script); }
  // Dialogs answer at once with ok and "null", so Backend::call sees the reply synchronously.
  void show_message_dialog(const PageCall& call, Answer answer) override {
    calls.push_back("message " + call.message);
    answer(true, "null");
  }
  void show_file_dialog(FileDialogKind kind, const PageCall&, Answer answer) override {
    calls.push_back(kind == FileDialogKind::save ? "save dialog" : "open dialog");
    answer(true, "null");
  }

  Backend& backend_;
  WindowConfig config;
  std::vector<std::string> calls, scripts;
  bool maximized = false, button_held = false;
};

class Backend final : public ShellBackend, public AppHandle {
 public:
  explicit Backend(ShellOptions options = {})
      : core(std::move(options), "nuvek://localhost", *this,
             // The test owns the backend; calls only borrow it.
             [this] { return std::shared_ptr<AppHandle>(std::shared_ptr<AppHandle>(), this); }) {}

  // The core keeps the unique_ptr, and made only records raw pointers in creation order, main
  // first.
  std::unique_ptr<PageWindow> make_window(WindowConfig config) override {
    auto window = std::make_unique<FakeWindow>(*this, std::move(config));
    made.push_back(window.get());
    return window;
  }
  void wake() override { ++wakes; }
  Status open_externally(const std::string& url) override {
    // Any URL containing "refused" fails here, so the opener's failure path can be tested without
    // a real handler.
    if (url.find("refused") != std::string::npos) return fail("no handler");
    opened.push_back(url);
    return {};
  }
  void quit() override { ++quits; }
  // Backend events loop straight back into the core, which queues them like page events.
  void emit(std::string_view event, std::string payload) override {
    core.emit(event, std::move(payload));
  }

  // Creates through the core so the window is registered under its label, then casts back, since
  // make_window only builds FakeWindows.
  FakeWindow& open(std::string label) {
    WindowConfig config;
    config.label = label;
    EXPECT_TRUE(core.create_window(std::move(config)));
    return *static_cast<FakeWindow*>(core.find(label));
  }

  // Calls `message` from the page in `caller`; the answer, once given.
  struct Reply {
    bool ok;
    std::string text;
    bool operator==(const Reply&) const = default;
    friend void PrintTo(const Reply& r, std::ostream* out) {
      *out << (r.ok ? "ok " : "refused ") << r.text;
    }
  };
  // Returns nullopt when the answer comes after handle returns, as with the updater, which is
  // tested separately with a promise.
  std::optional<Reply> call(FakeWindow& caller, std::string_view message) {
    std::optional<Reply> reply;
    core.handle(caller, message, [&reply](bool ok, std::string text) {
      // Each call must be answered at most once.
      EXPECT_FALSE(reply) << "answered twice";
      reply = Reply{ok, std::move(text)};
    });
    return reply;
  }

  ShellCore core;
  std::vector<FakeWindow*> made;
  std::vector<std::string> opened;
  int wakes = 0, quits = 0;
};

void FakeWindow::close() {
  calls.push_back("close");
  // Forgetting the label lets later calls see the window as gone and reuse its label.
  backend_.core.forget(config.label);  // as the toolkit's destroy handler does
}

using Reply = Backend::Reply;

Reply ok(std::string text = "null") {
  return {true, std::move(text)};
}
Reply refused(std::string text) {
  return {false, std::move(text)};
}

TEST(PageOperationGrant, NamesTheGrantOfEachOperation) {
  using Op = ShellOperation;
  struct Case {
    std::string_view name;
    std::optional<Op> grant;
  };
  const Case cases[] = {
      {"listen", Op::listen_event},
      {"emitTo", Op::emit_event_to},
      {"createWindow", Op::create_webview_window},
      {"openUrl", Op::open_url},
      {"checkUpdate", Op::check_update},
      {"downloadAndInstallUpdate", Op::download_and_install_update},
      {"dialogMessage", Op::show_message_dialog},
      {"dialogOpen", Op::open_file_dialog},
      {"dialogSave", Op::save_file_dialog},
      {"show", Op::show_window},
      {"minimize", Op::minimize_window},
      {"toggleMaximize", Op::toggle_maximize_window},
      {"startDragging", Op::start_dragging_window},
      {"isVisible", Op::is_window_visible},
      {"isMaximized", Op::is_window_maximized},
      {"setTitle", Op::set_window_title},
      {"setSize", Op::set_window_size},
      {"setFocus", Op::set_window_focus},
      {"close", Op::close_window},
      {"exists", Op::is_window_visible},
      {"invoke", std::nullopt},  // commands are no shell operation
      {"Close", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(page_operation_grant(c.name), c.grant) << c.name;
}

// Every operation that only the grants keep from a page: what the app's windows get, and what a
// window of another label gets.
TEST(ShellCoreHandle, GrantsOperationsPerWindowLabel) {
  // The cases run in order against one window, so the state they leave behind matters: isMaximized
  // answers true only because toggleMaximize ran earlier.
  struct Case {
    std::string_view message;
    Reply answer;  // for the app's windows
  };
  const Case cases[] = {
      {R"({"op":"listen","event":"e"})", ok()},
      {R"({"op":"emitTo","label":"main","event":"e","payload":1})", ok()},
      {R"({"op":"show"})", ok()},
      {R"({"op":"minimize"})", ok()},
      {R"({"op":"toggleMaximize"})", ok()},
      {R"({"op":"isVisible"})", ok("true")},
      {R"({"op":"isMaximized"})", ok("true")},  // after the toggle above
      {R"({"op":"startDragging"})", refused("no mouse button is pressed in the window")},
      {R"({"op":"dialogMessage","message":"hi"})", ok()},
      {R"({"op":"dialogOpen"})", ok()},
      {R"({"op":"dialogSave"})", ok()},
      {R"({"op":"openUrl","url":"https://example.invalid/"})", ok()},
      {R"({"op":"setTitle","title":"x"})", refused("window LABEL is not allowed to setTitle")},
      {R"({"op":"setSize","width":10,"height":10})",
       refused("window LABEL is not allowed to setSize")},
      {R"({"op":"setFocus"})", refused("window LABEL is not allowed to setFocus")},
      {R"({"op":"nope"})", refused("unknown shell operation nope")},
  };
  for (std::string label :
       {"main", "simulation-operate", "simulation-holdings", "simulation-fund-chart", "other"}) {
    Backend b;
    FakeWindow& w = b.open(label);
    const bool app = label != "other";
    for (const Case& c : cases) {
      Reply want = c.answer;
      // "LABEL" is a placeholder for the calling window's label; for example, it becomes "window
      // main is not allowed to setTitle".
      if (auto at = want.text.find("LABEL"); at != std::string::npos)
        want.text.replace(at, 5, label);
      // An unknown op is refused before any grant check, so "nope" gets the same answer for every
      // label. Every other op from "other" is refused by name.
      if (!app && c.message != R"({"op":"nope"})") {
        const auto op = parse_page_call(c.message)->op;
        want = refused("window " + label + " is not allowed to " + op);
      }
      EXPECT_EQ(b.call(w, c.message), want) << label << " " << c.message;
    }
    const std::vector<std::string> done = {"show", "minimize", "message hi", "open dialog",
                                           "save dialog"};
    // Only show, minimize and the three dialogs reach the window's log: toggleMaximize flips a
    // flag, the queries only read state, and openUrl goes to the backend. A refused window gets
    // nothing at all.
    EXPECT_EQ(w.calls, app ? done : std::vector<std::string>{}) << label;
  }
}

TEST(ShellCoreHandle, AnswersBadCallsWithTheirText) {
  Backend b;
  FakeWindow& w = b.open("main");
  struct Case {
    std::string_view message;
    Reply answer;
  };
  const Case cases[] = {
      {"nonsense", refused("invalid shell call: expected ident at line 1 column 2")},
      {R"({"op":"openUrl","url":"file:///etc/passwd"})",
       refused("the URL opener does not open file:///etc/passwd")},
      {R"({"op":"openUrl","url":"https://refused.invalid/"})",
       refused("cannot open https://refused.invalid/: no handler")},
      {R"({"op":"invoke","cmd":"no_such_command"})", refused("Command no_such_command not found")},
  };
  for (const Case& c : cases) {
    Reply want = c.answer;
    if (auto at = want.text.find("LABEL"); at != std::string::npos)
      want.text.replace(at, 5, "main");
    EXPECT_EQ(b.call(w, c.message), want) << c.message;
  }
  // The file URL is refused before the backend, and the second URL fails inside the backend, so
  // nothing is recorded as opened.
  EXPECT_TRUE(b.opened.empty());
}

TEST(ShellCoreHandle, HandsCommandsToTheCommandTableWithThisApp) {
  ShellOptions options;
  std::vector<std::string> seen;
  std::shared_ptr<AppHandle> app;
  // The table returns false for names it does not handle, and the core answers those with "Command
  // ... not found". call.args.find gives the member's raw text, "1" here.
  options.commands = [&](command::Call& call) {
    if (call.name != "echo") return false;
    seen.push_back(std::string(call.args.find("a").value_or("absent")));
    app = call.app;
    call.responder.resolve(R"({"ok":true})");
    return true;
  };
  Backend b(std::move(options));
  // Commands have no grant, so even a window outside the app may invoke them.
  FakeWindow& w = b.open("other");  // any window may call the commands
  EXPECT_EQ(b.call(w, R"({"op":"invoke","cmd":"echo","args":{"a":1}})"), ok(R"({"ok":true})"));
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
  // The command sees the backend itself as its app, through the non-owning pointer made in the
  // constructor.
  EXPECT_EQ(app.get(), static_cast<AppHandle*>(&b));
  EXPECT_EQ(b.call(w, R"({"op":"invoke","cmd":"x"})"), refused("Command x not found"));
}

TEST(ShellCoreCreateWindow, ChecksLabelAddressAndSize) {
  Backend b;
  FakeWindow& main = b.open("main");
  struct Case {
    std::string_view message;
    Reply answer;
  };
  // Only the first case creates a window, so every later refusal shows that a bad label, address
  // or size stops creation. The cases cover a duplicate label, a label with a space, a full URL
  // instead of an app path, and sizes that are zero, not an integer, or too large to keep.
  const Case cases[] = {
      {R"({"op":"createWindow","label":"w","url":"/simulation/operate?project=1","width":700,"height":500,"visible":false})",
       ok()},
      {R"({"op":"createWindow","label":"w","url":"/"})",
       refused("a window labelled w already exists")},
      {R"({"op":"createWindow","label":""})",
       refused("invalid window label ``: use letters, digits and - / : _ only")},
      {R"({"op":"createWindow","label":"a b"})",
       refused("invalid window label `a b`: use letters, digits and - / : _ only")},
      {R"({"op":"createWindow","label":"w1","url":"https://example.invalid/"})",
       refused("window url is not a path of the app: https://example.invalid/")},
      {R"({"op":"createWindow","label":"w2","width":0})",
       refused("window size needs a positive width and height")},
      {R"({"op":"createWindow","label":"w3","height":1e300})",
       refused("invalid shell call: invalid type: floating point `1e300`, expected i64 at line 1 "
               "column 48")},
      {R"({"op":"createWindow","label":"w4","width":99999999999})",
       refused("window size needs a positive width and height")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.call(main, c.message), c.answer) << c.message;
  // Two windows: main from b.open, and w from the first case.
  ASSERT_EQ(b.made.size(), 2u);
  const WindowConfig& made = b.made[1]->config;
  EXPECT_EQ(made.label, "w");
  // The page path is joined to the core's base address.
  EXPECT_EQ(made.url, "nuvek://localhost/simulation/operate?project=1");
  EXPECT_EQ(made.width, 700);
  EXPECT_EQ(made.height, 500);
  EXPECT_FALSE(made.visible);
}

TEST(ShellCoreClose, ClosesTheCallersWindowAfterTheAnswer) {
  Backend b;
  FakeWindow& main = b.open("main");
  FakeWindow& operate = b.open("simulation-operate");
  EXPECT_EQ(b.call(operate, R"({"op":"close"})"), ok());
  // The close is answered first and the window is left alone until the main thread drains.
  EXPECT_TRUE(operate.calls.empty());  // still there while the answer goes out
  b.core.drain();
  // The first drain closes the window, and its close handler removes the label.
  EXPECT_EQ(b.core.find("simulation-operate"), nullptr);
  // No quit yet, because main is still open.
  EXPECT_EQ(b.quits, 0);
  // The window is freed on this drain, so operate must not be used after it.
  b.core.drain();  // frees it
  EXPECT_EQ(b.call(main, R"({"op":"close"})"), ok());
  b.core.drain();
  EXPECT_EQ(b.core.find("main"), nullptr);
  // Closing the last window quits once.
  EXPECT_EQ(b.quits, 1);  // the last window went
}

TEST(ShellCoreWindowsByLabel, ClosesAndFindsTheAppsOtherWindows) {
  Backend b;
  FakeWindow& main = b.open("main");
  FakeWindow& operate = b.open("simulation-operate");
  b.open("other");
  struct Case {
    std::string_view message;
    Reply answer;
  };
  const Case cases[] = {
      {R"({"op":"exists","label":"simulation-operate"})", ok("true")},
      {R"({"op":"exists","label":"simulation-holdings"})", ok("false")},
      {R"({"op":"exists","label":"main"})", ok("true")},
      {R"({"op":"exists","label":"other"})", refused("`other` is not a window of the app")},
      {R"({"op":"exists"})", refused("`` is not a window of the app")},
      {R"({"op":"close","label":"other"})", refused("`other` is not a window of the app")},
      {R"({"op":"close","label":""})", refused("`` is not a window of the app")},
      {R"({"op":"close","label":"simulation-holdings"})",
       refused("no window labelled simulation-holdings is open")},
      // Focus stays refused whichever window it names.
      {R"({"op":"setFocus","label":"simulation-operate"})",
       refused("window main is not allowed to setFocus")},
      {R"({"op":"setFocus","label":"other"})", refused("window main is not allowed to setFocus")},
      // Gone at once: the label is free for the next call.
      {R"({"op":"close","label":"simulation-operate"})", ok()},
      {R"({"op":"exists","label":"simulation-operate"})", ok("false")},
      {R"({"op":"createWindow","label":"simulation-operate","url":"/simulation/operate"})", ok()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.call(main, c.message), c.answer) << c.message;
  // The old window's close has run, but it is still allocated, so its log can still be read here.
  EXPECT_EQ(operate.calls, std::vector<std::string>{"close"});  // freed with the next drain
  // The label now finds the window recreated in the last case.
  EXPECT_NE(b.core.find("simulation-operate"), &operate);
  EXPECT_NE(b.core.find("other"), nullptr);
  // Acting on other windows by label logs nothing on the caller.
  EXPECT_TRUE(main.calls.empty());

  // A window outside the app names no window at all.
  FakeWindow& other = *static_cast<FakeWindow*>(b.core.find("other"));
  // Outside the app the grant check fails first, before the label is looked at.
  EXPECT_EQ(b.call(other, R"({"op":"exists","label":"main"})"),
            refused("window other is not allowed to exists"));
  EXPECT_EQ(b.call(other, R"({"op":"close","label":"main"})"),
            refused("window other is not allowed to close"));
  EXPECT_NE(b.core.find("main"), nullptr);
}

TEST(ShellCoreWindowsByLabel, ClosingItsOwnLabelIsClosingItself) {
  Backend b;
  b.open("main");
  FakeWindow& chart = b.open("simulation-fund-chart");
  EXPECT_EQ(b.call(chart, R"({"op":"close","label":"simulation-fund-chart"})"), ok());
  // Naming its own label takes the deferred path of a plain close, so the window outlives the
  // answer.
  EXPECT_NE(b.core.find("simulation-fund-chart"), nullptr);  // after the answer
  b.core.drain();
  EXPECT_EQ(b.core.find("simulation-fund-chart"), nullptr);
}

TEST(ShellCoreUpdater, AnswersFromTheWorkersWithTheCheckFailure) {
  ShellOptions options;
  // Nothing listens on port 1: the manifest cannot be fetched.
  options.updater.endpoint = "https://127.0.0.1:1/release/latest.json";
  options.version = "0.1.16";
  Backend b(std::move(options));
  FakeWindow& main = b.open("main");
  for (std::string_view op : {"checkUpdate", "downloadAndInstallUpdate"}) {
    std::promise<Reply> answered;
    // The answer comes from a worker thread after handle returns, so it goes into a promise
    // instead of through Backend::call.
    b.core.handle(main, R"({"op":")" + std::string(op) + R"("})", [&](bool ok, std::string text) {
      answered.set_value({ok, std::move(text)});
    });
    auto future = answered.get_future();
    // The wait is bounded, so a hung fetch fails the test instead of blocking it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << op;
    const Reply reply = future.get();
    EXPECT_FALSE(reply.ok) << op;
    EXPECT_TRUE(reply.text.starts_with("cannot fetch the update manifest: "))
        << op << ": " << reply.text;
  }
}

TEST(ShellCoreEvents, ReachListeningWindowsOnTheMainThread) {
  Backend b;
  FakeWindow& main = b.open("main");
  FakeWindow& chart = b.open("simulation-fund-chart");
  FakeWindow& other = b.open("other");
  // No window sent listen first. Delivery here depends on which labels may receive events, and
  // "other" gets nothing.
  b.core.emit("all", R"({"n":1})");
  b.core.emit_to("simulation-fund-chart", "one", "2");
  // An empty target label matches no window, so "none" reaches no one.
  b.core.emit_to("", "none", "3");
  EXPECT_TRUE(main.scripts.empty());  // not before the main thread drains
  // Emitting only queues scripts for the main thread and wakes it.
  EXPECT_GE(b.wakes, 1);
  b.core.drain();
  // The payload goes into the script as text inside JSON.parse, and the page side runs it only if
  // window.__nuvek exists.
  const std::string all = R"(window.__nuvek&&window.__nuvek.__event('all',JSON.parse('{"n":1}'));)";
  const std::string one = "window.__nuvek&&window.__nuvek.__event('one',JSON.parse('2'));";
  EXPECT_EQ(main.scripts, std::vector<std::string>{all});
  EXPECT_EQ(chart.scripts, (std::vector<std::string>{all, one}));
  EXPECT_TRUE(other.scripts.empty());  // a window that may not listen gets nothing
}

}  // namespace
}  // namespace nuvek::shell
