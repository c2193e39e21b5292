#pragma once
// The web-view shell, whichever toolkit draws its windows: windows by label, the embedded page
// served on the app's own origin, the page <-> native channel and the events. All calls on the
// main thread, except emit() and emit_to(), which any thread may call.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "command/call.h"
#include "lib.h"
#include "result.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "simulation/app_handle.h"

namespace nuvek::shell {

// The page's origin: every window loads the embedded page from here.
inline constexpr std::string_view kScheme = "nuvek";
inline constexpr std::string_view kOrigin = "nuvek://localhost";

struct ShellOptions {
  AssetTable assets;
  // The only handler of the pages' command calls; false: no such command.
  std::function<bool(command::Call&)> commands = dispatch_command;
  std::span<const unsigned char> window_icon;  // 32 × 32 RGBA; empty: none
  WindowConfig main_window;
  UpdaterConfig updater;
  std::string version;  // the running application's, which an update must exceed
  // The web view's storage (and so the page's local storage) goes below it, readable by the
  // user only.
  std::filesystem::path data_dir;
  bool automation = false;  // tests only: lets WebDriver drive the windows
};

// Native side of one window, for the callers in C++ (second launch, tests).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual bool is_visible() const = 0;
  virtual void focus() = 0;
};

class Shell : public AppHandle {
 public:
  ~Shell() override;

  // Creates the window "main" (in automation mode, when WebDriver asks for it) and runs the
  // event loop until the last window has closed. Returns the exit code, or why the window "main"
  // could not be created. Command tasks may still be running then; the shell lives on until the
  // last of them lets go of it.
  virtual Result<int> run() = 0;
  virtual Window* find_window(std::string_view label) = 0;
  // Makes a further window that loads the page at `config.url` (a path of the app).
  virtual Status create_window(WindowConfig config) = 0;

  // Sends an event to the listeners of every window, or of the window `label`.
  void emit(std::string_view event, std::string payload) override = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;
  // Calls `ready` on the main thread whenever `fd` is readable, for as long as the shell lives.
  virtual void watch_readable(int fd, std::function<void()> ready) = 0;

 protected:
  Shell() = default;
};

// Creates `folder` with its missing parents and leaves it readable by the user only (0700), also
// when it existed with wider rights.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace nuvek::shell
