#pragma once
// What differs between the builds of the executable. Exactly one translation unit, app_mode.cpp,
// is compiled per build: as the product, or with NUVEK_AUTOMATION (the automation build that the
// end-to-end tests drive), or with NUVEK_DEV_SERVER (the development build, whose page comes from
// the local development server).
#include <span>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/startup.h"

namespace nuvek::app_mode {

enum class Build { product, automation, development };

Build build();

struct LaunchOptions {
  bool automation = false;  // let WebDriver drive the windows
};

// The product and the development build have no command-line options of their own: every
// argument is ignored. The automation build reads the test switches `--automation`,
// `--service-origin <https origin>` and `--ca-file <pem>` (the last two point the fund service
// client at a stand-in) and refuses anything else. `args` holds the program name first.
Result<LaunchOptions> read_launch_options(std::span<const std::string> args);

// How start-up builds the configuration: checked; the development build needs no embedded page.
shell::ConfigBuilder config_builder();

}  // namespace nuvek::app_mode
