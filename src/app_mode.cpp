/*
 * Chooses the build's behaviour at compile time. Each function has one body per build, selected by
 * the NUVEK_AUTOMATION or NUVEK_DEV_SERVER macro, and the guard below turns defining both into a
 * compile error.
 */
#include "app_mode.h"

#include "server/http.h"

#if defined(NUVEK_AUTOMATION) && defined(NUVEK_DEV_SERVER)
#error "a build is either the automation build or the development build"
#endif

namespace nuvek::app_mode {

Build build() {
#if defined(NUVEK_AUTOMATION)
  return Build::automation;
#elif defined(NUVEK_DEV_SERVER)
  return Build::development;
#else
  return Build::product;
#endif
}

Result<LaunchOptions> read_launch_options([[maybe_unused]] std::span<const std::string> args) {
  LaunchOptions options;
#if defined(NUVEK_AUTOMATION)
  // The defaults come from the endpoint already set, so a switch that is left out keeps its
  // current value.
  std::string origin = server::service_endpoint().origin;
  std::string ca_file = server::service_endpoint().ca_file;
  // Starts at 1 to skip the program name. A value switch given last has no value and falls through
  // to the unknown-argument error.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--service-origin" && i + 1 < args.size()) {
      origin = args[++i];
    } else if (arg == "--ca-file" && i + 1 < args.size()) {
      ca_file = args[++i];
    } else {
      return fail("unknown argument " + std::string(arg) +
                  "; usage: nuvek [--automation] [--service-origin <https origin>] "
                  "[--ca-file <pem>]");
    }
  }
  // The endpoint is set even when neither switch was given, and a refusal fails the launch.
  if (auto set = server::set_service_endpoint(std::move(origin), std::move(ca_file)); !set)
    return fail(std::move(set.error()));
#endif
  return options;
}

shell::ConfigBuilder config_builder() {
#if defined(NUVEK_DEV_SERVER)
  return {.build = [](shell::AssetTable assets) -> Result<shell::AppConfig> {
    return shell::build_generated_context(assets);
  }};
#else
  return {};
#endif
}

}  // namespace nuvek::app_mode
