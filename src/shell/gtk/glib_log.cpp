#include "shell/gtk/glib_log.h"

#include <glib.h>

#include <cstdio>
#include <mutex>
#include <string_view>

#include "logging.h"

namespace nuvek::shell::gtk {
namespace {

// Set while this thread hands a message to the logger: a message raised on the way goes to
// GLib's own writer instead of coming round again.
thread_local bool t_writing = false;

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
  return log::Level::debug;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

std::string_view without_line_breaks_at_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

GLogWriterOutput write_message(GLogLevelFlags flags, const GLogField* fields, gsize count,
                               gpointer) {
  if (t_writing) return g_log_writer_standard_streams(flags, fields, count, nullptr);
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      domain = field_text(fields[i]);
    } else if (key == "MESSAGE") {
      message = field_text(fields[i]);
    }
  }
  if (domain.empty()) domain = kNoDomainTarget;
  const log::Level level = level_of(flags);
  // GLib ends the process once such a message returns from here.
  const bool fatal = flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL);
  if (!log::enabled(level, domain)) {
    // The filter may leave every library out; the reason the process ends is never lost.
    return fatal ? g_log_writer_standard_streams(flags, fields, count, nullptr)
                 : G_LOG_WRITER_HANDLED;
  }
  t_writing = true;
  log::write(level, domain, without_line_breaks_at_end(message));
  // Criticals may be made fatal too (G_DEBUG), without a flag that says so here.
  if (level == log::Level::error) log::flush();
  t_writing = false;
  return G_LOG_WRITER_HANDLED;
}

void write_printerr(const gchar* text) {
  if (t_writing || !text) {
    if (text) std::fputs(text, stderr);
    return;
  }
  const std::string_view message = without_line_breaks_at_end(text);
  if (message.empty()) return;
  t_writing = true;
  log::write(log::Level::warn, kPrinterrTarget, message);
  t_writing = false;
}

}  // namespace

void route_glib_messages() {
  // GLib aborts when a writer is set twice.
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(write_message, nullptr, nullptr);
    g_set_printerr_handler(write_printerr);
  });
}

}  // namespace nuvek::shell::gtk
