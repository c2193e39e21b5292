#pragma once
// The toolkit-neutral half of the shell: the window registry, the pages' calls (parsed, checked
// against the capability and dispatched from one table), events, the updater flow and the
// main-thread queue. A toolkit supplies the windows with their web views through ShellBackend.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "shell/config.h"
#include "shell/main_queue.h"
#include "shell/page_call.h"
#include "shell/shell.h"
#include "simulation/app_handle.h"

namespace nuvek::shell {

// Answers one page call, once, from any thread: the JSON text of the value, or the error text.
using Answer = std::function<void(bool ok, std::string text)>;

enum class FileDialogKind { open, save };

// One window with its web view, as the toolkit draws it. Main thread only.
class PageWindow : public Window {
 public:
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  // Moves the window with the mouse button that is held in it.
  virtual Status start_dragging() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void resize(int width, int height) = 0;
  // Destroys the window now; the toolkit tells the core (ShellCore::forget) before it returns.
  virtual void close() = 0;
  virtual void run_script(const std::string& script) = 0;
  // Native dialogs over this window; each answers once, null when the dialog goes unanswered.
  virtual void show_message_dialog(const PageCall& call, Answer answer) = 0;
  virtual void show_file_dialog(FileDialogKind kind, const PageCall& call, Answer answer) = 0;
};

// What a toolkit supplies.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // A window loading `config.url`, an address of the page origin.
  virtual std::unique_ptr<PageWindow> make_window(WindowConfig config) = 0;
  // Any thread: makes the main thread call ShellCore::drain() soon.
  virtual void wake() = 0;
  // Hands `url` to the system's opener; the error says why it could not.
  virtual Status open_externally(const std::string& url) = 0;
  // The last window has gone.
  virtual void quit() = 0;
};

// The shell operation that the page operation `name` needs granted; none for an unknown name.
std::optional<ShellOperation> page_operation_grant(std::string_view name);

class ShellCore {
 public:
  // Pages load from `page_origin`; `app` gives command calls their (shared) application handle.
  using AppSource = std::function<std::shared_ptr<AppHandle>()>;
  ShellCore(ShellOptions options, std::string page_origin, ShellBackend& backend, AppSource app);
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  const ShellOptions& options() const { return options_; }
  const std::string& page_origin() const { return page_origin_; }

  PageWindow* find(std::string_view label);
  Status create_window(WindowConfig config);
  // The toolkit is destroying the window `label`; it is freed once the loop is back.
  void forget(std::string_view label);

  // A call of the page shown in `caller`: the JSON text its interface sent.
  void handle(PageWindow& caller, std::string_view text, Answer answer);

  void emit(std::string_view event, std::string payload);
  void emit_to(std::string_view label, std::string_view event, std::string payload);

  // Runs `task` on the main thread after everything posted before it; any thread may post.
  void post(std::function<void()> task) { queue_.post(std::move(task)); }
  void drain() { queue_.drain(); }

 private:
  friend struct PageOperations;
  void deliver(std::string_view label, const std::string& script);

  ShellOptions options_;
  std::string page_origin_;
  ShellBackend& backend_;
  AppSource app_;
  MainQueue queue_;
  std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<PageWindow>> closed_;
};

}  // namespace nuvek::shell
