#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app_mode.h"
#include "lib.h"
#include "logging.h"
#include "model/data_dir.h"
#include "shell/app_config.h"
#include "shell/config.h"
#include "shell/gtk/glib_log.h"
#include "shell/single_instance.h"
#include "shell/startup.h"

namespace nuvek::shell::embedded {
// The front end's build output, embedded by CMake.
extern const AssetTable frontend;
}  // namespace nuvek::shell::embedded

namespace nuvek {
namespace {

[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  // No static destructors: command tasks and the log writer may still be running, and tasks hold
  // the shell as their application handle.
  std::_Exit(code);
}

[[noreturn]] void fatal(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "nuvek: fatal: %.*s: %.*s\n", int(what.size()), what.data(),
               int(error.size()), error.data());
  exit_now(101);
}

// The data folder, readable by the user only: it holds the web view's storage with the log-in
// token, and it is made before logging would create it with the default rights.
Result<std::filesystem::path> private_data_dir() {
  auto dir = model::data_dir();
  if (!dir) return dir;
  if (auto made = shell::gtk::make_private_folder(*dir); !made) return fail(made.error());
  return dir;
}

// Takes every launch waiting on the instance socket. A failed peer is only logged; the bound
// keeps a socket that keeps failing from holding the loop.
void serve_later_launches(shell::PrimaryInstance& primary, shell::gtk::Shell& app) {
  for (int i = 0; i < 64; ++i) {
    auto launch = primary.next_launch();
    if (!launch) {
      log::write(log::Level::warn, "nuvek_lib", "a later launch was refused",
                 {{"error", launch.error()}});
      continue;
    }
    if (!*launch) return;
    on_second_instance(app, std::move((*launch)->args), std::move((*launch)->cwd));
  }
}

}  // namespace

int run_event_loop(shell::gtk::Shell& app) {
  auto code = app.run();
  if (!code) fatal("running the application failed", code.error());
  return *code;
}

void on_second_instance(shell::gtk::Shell& app, std::vector<std::string>, std::string) {
  shell::gtk::Window* main = app.find_window("main");
  if (!main) return;
  main->unminimize();
  if (!main->is_visible()) main->show();
  main->focus();
}

void run(int argc, char** argv) {
  const shell::Launch launch = shell::this_launch(argc, argv);
  auto options = app_mode::read_launch_options(launch.args);
  if (!options) {
    std::fprintf(stderr, "nuvek: %s\n", options.error().c_str());
    exit_now(2);
  }

  const auto data_dir = private_data_dir();
  log::init(data_dir);
  shell::gtk::route_glib_messages();

  std::optional<shell::PrimaryInstance> primary;
  if (auto claim = shell::claim_instance(shell::generated::kIdentifier, launch); !claim) {
    log::write(log::Level::warn, "nuvek_lib", "single instance unavailable",
               {{"error", claim.error()}});
  } else if (claim->primary) {
    primary = std::move(claim->primary);
  } else {
    // A second copy beside a running one would lose the other's updates to the same files.
    if (!claim->unanswered.empty()) {
      std::fprintf(stderr, "nuvek: the running instance did not answer; this launch ends: %s\n",
                   claim->unanswered.c_str());
    }
    exit_now(0);
  }

  shell::AppConfig config =
      shell::build_config_or_exit(shell::embedded::frontend, app_mode::config_builder());
  if (!data_dir) fatal("building the application failed", data_dir.error());
  auto app = shell::gtk::Shell::create(shell::gtk::ShellOptions{
      .assets = config.assets,
      .commands = dispatch_command,
      .window_icon = config.default_window_icon,
      .main_window = config.main_window,
      .updater = config.updater,
      .version = config.version,
      .data_dir = *data_dir,
      .automation = options->automation,
  });
  if (!app) fatal("running the application failed", app.error());
  shell::gtk::Shell& shell = **app;
  if (primary) {
    shell.watch_readable(primary->fd(), [&] { serve_later_launches(*primary, shell); });
  }
  const int code = run_event_loop(shell);
  primary.reset();  // removes the instance socket
  exit_now(code);
}

}  // namespace nuvek
