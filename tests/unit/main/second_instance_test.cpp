/*
 * Tests how a second launch is handled and how the event loop's result becomes an exit code, using
 * a fake shell that keeps its windows in a map by label. RecordingWindow logs each show,
 * unminimize and focus call in order and updates its own visible and minimised flags. That lets a
 * test check both the call sequence and the end state. FakeShell answers find_window from the map,
 * returns run_result from run, and does nothing for every other shell call.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app.h"

namespace nuvek {
namespace {

using shell::gtk::Window;

// A window that records what it is asked to do, in order.
class RecordingWindow final : public Window {
 public:
  // minimised defaults to false, so the bystander windows can be built from a label and a
  // visibility alone.
  RecordingWindow(std::string label, bool visible, bool minimised = false)
      : label_(std::move(label)), visible_(visible), minimised_(minimised) {}
  const std::string& label() const override { return label_; }
  void show() override {
    calls.push_back("show");
    visible_ = true;
  }
  void unminimize() override {
    calls.push_back("unminimize");
    minimised_ = false;
  }
  bool is_visible() const override { return visible_; }
  void focus() override { calls.push_back("focus"); }

  bool minimised() const { return minimised_; }

  std::vector<std::string> calls;

 private:
  std::string label_;
  bool visible_;
  bool minimised_;
};

class FakeShell final : public shell::gtk::Shell {
 public:
  Result<int> run() override { return run_result; }
  // An unknown label gives nullptr, which is how DoesNothingWithoutMain presents a shell that has
  // no main window.
  Window* find_window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  Status create_window(shell::WindowConfig) override { return {}; }
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void watch_readable(int, std::function<void()>) override {}

  std::map<std::string, std::unique_ptr<RecordingWindow>> windows;
  Result<int> run_result = 0;
};

TEST(OnSecondInstance, BringsMainForwardShowingItOnlyWhenNotVisible) {
  struct Case {
    const char* state;
    bool visible, minimised;
    std::vector<std::string> calls;
  };
  // A minimised window still counts as visible in GTK: it is unminimised, not shown.
  const Case cases[] = {
      {"minimised", true, true, {"unminimize", "focus"}},
      {"hidden", false, false, {"unminimize", "show", "focus"}},
      {"visible", true, false, {"unminimize", "focus"}},
  };
  for (const Case& c : cases) {
    FakeShell app;
    auto& main =
        *(app.windows["main"] = std::make_unique<RecordingWindow>("main", c.visible, c.minimised));
    auto& other = *(app.windows["simulation-operate"] =
                        std::make_unique<RecordingWindow>("simulation-operate", false));
    // Every case expects unminimize first and focus last, with show between them only when
    // is_visible was false. The other window must get no calls at all.
    on_second_instance(app, {"nuvek", "--whatever", "file.txt"}, "/tmp");
    EXPECT_EQ(main.calls, c.calls) << c.state;
    EXPECT_TRUE(main.is_visible() && !main.minimised()) << c.state;
    EXPECT_TRUE(other.calls.empty()) << c.state;
  }
}

TEST(OnSecondInstance, DoesNothingWithoutMain) {
  FakeShell app;
  auto& other = *(app.windows["simulation-holdings"] =
                      std::make_unique<RecordingWindow>("simulation-holdings", false));
  on_second_instance(app, {"nuvek"}, "");
  EXPECT_TRUE(other.calls.empty());
}

TEST(RunEventLoop, AnswersTheLoopsExitCodeAndEndsWith101WhenMainCannotBeMade) {
  FakeShell app;
  app.run_result = 3;
  EXPECT_EQ(run_event_loop(app), 3);
  // A failed run should be printed after the fixed prefix and end the process with code 101.
  // EXPECT_EXIT checks this in a child process, matching the whole stderr text against the
  // anchored pattern.
  app.run_result = fail("cannot create the window main: no room");
  EXPECT_EXIT(run_event_loop(app), ::testing::ExitedWithCode(101),
              "^nuvek: fatal: running the application failed: cannot create the window main: no "
              "room\n$");
}

}  // namespace
}  // namespace nuvek
