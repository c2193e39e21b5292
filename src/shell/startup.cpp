/*
 * Runs the configuration builder on its own pthread with the stack size the builder asks for, and
 * reports an exception from it as an error. The caller blocks in pthread_join, so the Job on its
 * stack outlives the worker. build_config_or_exit turns any failure into one fatal line on stderr
 * and exit code 101.
 */
#include "shell/startup.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

namespace nuvek::shell {
namespace {

// Shared by caller and worker; the worker writes `result`, and the join makes that write visible
// before the caller reads it.
struct Job {
  AssetTable assets;
  const ConfigBuilder* builder;
  std::optional<Result<AppConfig>> result;
};

void* run_job(void* arg) {
  auto& job = *static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "nuvek-config");
  // An exception must not leave the thread's start routine: that would terminate the process
  // without the fatal line.
  try {
    job.result = job.builder->build(job.assets);
  } catch (const std::exception& e) {
    job.result = fail(e.what());
  } catch (...) {
    job.result = fail("unknown exception");
  }
  return nullptr;
}

std::unexpected<std::string> thread_failure(int error) {
  return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
}

}  // namespace

Result<AppConfig> build_config_on_builder_thread(AssetTable assets, const ConfigBuilder& builder) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return thread_failure(e);
  Job job{assets, &builder, std::nullopt};
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attr, builder.stack_bytes);
  if (!error) error = pthread_create(&thread, &attr, run_job, &job);
  // The attribute is destroyed on both paths, after pthread_create has used it.
  pthread_attr_destroy(&attr);
  if (error) return thread_failure(error);
  if (int e = pthread_join(thread, nullptr))
    return fail(
        fmt::format("configuration builder thread could not be joined: {}", std::strerror(e)));
  // `result` is set by every branch of run_job, so after a successful join it holds a value.
  if (!job.result->has_value())
    return fail(fmt::format("the generated configuration failed while being created: {}",
                            job.result->error()));
  return std::move(*job.result);
}

AppConfig build_config_or_exit(AssetTable assets, const ConfigBuilder& builder) {
  auto config = build_config_on_builder_thread(assets, builder);
  if (!config) {
    std::string line = std::move(config.error());
    // Line breaks become spaces so the error stays on one line, e.g. "a\nb" becomes "a b".
    std::ranges::replace_if(
        line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::fprintf(stderr, "nuvek: fatal: %s\n", line.c_str());
    // _Exit flushes no streams, so every open stream is flushed here first.
    std::fflush(nullptr);
    // No static destructors: other threads (the log writer) may still be running.
    std::_Exit(101);
  }
  return std::move(*config);
}

}  // namespace nuvek::shell
