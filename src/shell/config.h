#pragma once
// What the application declares to its shell: identity, the window "main", the one capability
// of the front end's windows, the updater's settings and the embedded front end.
#include <span>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/app_config.h"
#include "shell/assets.h"

namespace nuvek::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // route of the embedded page, e.g. "index.html"
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
};

struct UpdaterConfig {
  std::string endpoint;    // https://{service host}/release/latest.json
  std::string public_key;  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the single-instance key
  std::string description;
  WindowConfig main_window;
  UpdaterConfig updater;
  AssetTable assets;
  std::span<const unsigned char> default_window_icon;  // 32 × 32 RGBA
};

// Side in pixels of the square default window icon (rows top to bottom, 4 bytes a pixel, not
// premultiplied).
inline constexpr int kDefaultWindowIconSide = 32;

// Where a development run loads the page from instead of the embedded front end.
inline constexpr std::string_view kDevServerUrl = generated::kDevUrl;

// The configuration the shell is built from, around the embedded front end `assets`. An
// unusable service origin leaves the updater's endpoint empty; build_checked_context says why.
AppConfig build_generated_context(AssetTable assets);

// The same, checked: an error when a build setting it is made from is unusable (the service
// origin, the update key) or `assets` lacks the page "/index.html".
Result<AppConfig> build_checked_context(AssetTable assets);

// "https://host[:port]/release/latest.json" for the fund service's origin "https://host[:port]".
Result<std::string> update_endpoint_for(std::string_view service_origin);

// Operations a page may ask of the shell (beyond the application's own commands, which every
// window may call).
enum class ShellOperation {
  listen_event,
  emit_event_to,
  create_webview_window,
  close_window,
  show_window,
  minimize_window,
  toggle_maximize_window,
  start_dragging_window,
  is_window_visible,
  is_window_maximized,
  set_window_title,  // not granted: the pages never change a window's title
  set_window_size,   // not granted
  set_window_focus,  // not granted: the front end ignores the refusal
  open_url,
  check_update,
  download_and_install_update,
  show_message_dialog,
  open_file_dialog,
  save_file_dialog,
};

// Whether a page in the window labelled `window_label` may perform `operation`.
bool operation_allowed(std::string_view window_label, ShellOperation operation);

// Whether `label` is one of the app's own windows, those of the capability.
bool is_app_window(std::string_view label);

// The icon files of the bundle, relative to the source tree (e.g. "icons/32x32.png").
std::span<const std::string_view> bundle_icons();

// Whether the URL opener may hand `url` to the system (mailto:, tel:, http:// and https://).
bool url_opener_allows(std::string_view url);

}  // namespace nuvek::shell
