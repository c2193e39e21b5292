// The shell over the test fixture page, for the end-to-end tests. Test-only switches:
//   --automation               let WebDriver drive the windows
//   --service-origin <origin>  where the fund service client sends its requests
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "model/data_dir.h"
#include "server/http.h"
#include "shell/config.h"
#include "shell/gtk/shell.h"

namespace nuvek::shell::embedded {
extern const AssetTable e2e_fixture;
}

int main(int argc, char** argv) {
  using namespace nuvek;
  shell::gtk::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--service-origin" && i + 1 < argc) {
      if (auto set = server::set_service_endpoint(argv[++i], ""); !set) {
        std::fprintf(stderr, "shell test app: %s\n", set.error().c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: nuvek-shell-test-app [--automation] [--service-origin o]\n");
      return 2;
    }
  }
  auto data = model::create_data_dir();
  if (!data) {
    std::fprintf(stderr, "shell test app: %s\n", data.error().c_str());
    return 1;
  }
  options.assets = shell::embedded::e2e_fixture;
  const auto config = shell::build_generated_context(options.assets);
  options.main_window = config.main_window;
  options.updater = config.updater;
  options.version = config.version;
  // The updater asks the service host the test points at.
  if (auto endpoint = shell::update_endpoint_for(server::service_endpoint().origin)) {
    options.updater.endpoint = *endpoint;
  }
  options.data_dir = *data;
  auto app = shell::gtk::Shell::create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "shell test app: %s\n", app.error().c_str());
    return 1;
  }
  // Ends here, as the application does: command tasks may still use the shell.
  const auto code = (*app)->run();
  if (!code) std::fprintf(stderr, "shell test app: %s\n", code.error().c_str());
  std::fflush(nullptr);
  std::_Exit(code ? *code : 101);
}
