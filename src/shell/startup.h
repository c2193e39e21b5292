#pragma once
// Start-up's configuration builder: the configuration is built on a thread of its own because
// building it needs a deeper stack than some platforms give the main thread.
#include <cstddef>
#include <functional>

#include "result.h"
#include "shell/config.h"

namespace nuvek::shell {

inline constexpr std::size_t kConfigBuilderStackBytes = std::size_t{8} << 20;

struct ConfigBuilder {
  std::function<Result<AppConfig>(AssetTable)> build = build_checked_context;
  std::size_t stack_bytes = kConfigBuilderStackBytes;
};

// Runs `builder.build(assets)` on a new thread with `builder.stack_bytes` of stack and waits for
// it. The error is the whole fatal message: "unable to create thread with 8MiB stack: …" when
// the thread cannot be made, "the generated configuration failed while being created: …" when
// building fails.
Result<AppConfig> build_config_on_builder_thread(AssetTable assets,
                                                 const ConfigBuilder& builder = {});

// The same for start-up: on failure writes the message as one line to standard error and ends
// the process with exit code 101.
AppConfig build_config_or_exit(AssetTable assets, const ConfigBuilder& builder = {});

}  // namespace nuvek::shell
