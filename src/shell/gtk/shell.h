#pragma once
// The web-view shell on GTK 3 + WebKitGTK: windows by label, the embedded page served on the
// app's own scheme, the page <-> native channel and the events. All calls on the main thread,
// except emit() and emit_to(), which any thread may call.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "simulation/app_handle.h"

namespace nuvek::shell::gtk {

// The page's origin: every window loads the embedded page from here.
inline constexpr std::string_view kScheme = "nuvek";
inline constexpr std::string_view kOrigin = "nuvek://localhost";

struct ShellOptions {
  AssetTable assets;
  WindowConfig main_window;
  UpdaterConfig updater;
  std::string version;  // the running application's, which an update must exceed
  std::filesystem::path data_dir;  // the web view's storage goes below it
  bool automation = false;         // tests only: lets WebDriver drive the windows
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
  // Initialises GTK; an error when there is no display or the storage folder cannot be made.
  // Command tasks share the shell as their application handle and its answers.
  static Result<std::shared_ptr<Shell>> create(ShellOptions options);
  ~Shell() override;

  // Creates the window "main" (in automation mode, when WebDriver asks for it) and runs the
  // event loop until the last window has closed. Returns the exit code. Command tasks may still
  // be running then; the shell lives on until the last of them lets go of it.
  virtual int run() = 0;
  virtual Window* find_window(std::string_view label) = 0;
  // Makes a further window that loads the page at `config.url` (a path of the app).
  virtual Status create_window(WindowConfig config) = 0;

  // Sends an event to the listeners of every window, or of the window `label`.
  void emit(std::string_view event, std::string payload) override = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;

 protected:
  Shell() = default;
};

// A JavaScript string literal (single quotes) holding `text`; safe to paste into a script.
std::string js_string_literal(std::string_view text);

}  // namespace nuvek::shell::gtk
