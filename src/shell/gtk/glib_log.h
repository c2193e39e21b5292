#pragma once
// GLib's messages (g_warning and the rest, the structured ones, g_printerr) of GLib, GTK, WebKit
// and every other library on GLib go into the process logger, through its filter and outputs,
// with their log domain as the target.

namespace nuvek::shell::gtk {

// Targets of the messages that carry no domain, and of g_printerr.
inline constexpr const char* kNoDomainTarget = "g_log";
inline constexpr const char* kPrinterrTarget = "g_printerr";

// Installs the writers; later calls do nothing. Call once logging is set up.
void route_glib_messages();

}  // namespace nuvek::shell::gtk
