#include "shell/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "server/http.h"
#include "shell/app_config.h"
#include "shell/update_signature.h"

namespace nuvek::shell {
namespace {

// The pixels of icons/32x32.png, written next to it by icons/make_icons.py when it draws the
// icons; embedding them raw spares the shell a PNG decoder.
constexpr unsigned char kWindowIcon[] = {
#include "../../icons/32x32.rgba.inc"
};
static_assert(sizeof kWindowIcon == 4 * kDefaultWindowIconSide * kDefaultWindowIconSide);

using Op = ShellOperation;

// What each permission set of the capability grants. The core sets without an entry here (app,
// image, menu, path, resources, tray, web view) have no operation in this shell.
struct PermissionSet {
  std::string_view name;
  std::initializer_list<Op> grants;
};

constexpr PermissionSet kPermissionSets[] = {
    {"core:app:default", {}},
    {"core:event:default", {Op::listen_event, Op::emit_event_to}},
    {"core:image:default", {}},
    {"core:menu:default", {}},
    {"core:path:default", {}},
    {"core:resources:default", {}},
    {"core:tray:default", {}},
    {"core:webview:default", {}},
    // Read-only state queries; nothing that changes a window's title, size, position or focus.
    {"core:window:default", {Op::is_window_visible, Op::is_window_maximized}},
    {"core:window:allow-close", {Op::close_window}},
    {"core:window:allow-minimize", {Op::minimize_window}},
    {"core:window:allow-show", {Op::show_window}},
    {"core:window:allow-start-dragging", {Op::start_dragging_window}},
    {"core:window:allow-toggle-maximize", {Op::toggle_maximize_window}},
    {"core:window:allow-set-title", {Op::set_window_title}},
    {"core:window:allow-set-size", {Op::set_window_size}},
    {"core:window:allow-set-focus", {Op::set_window_focus}},
    {"core:webview:allow-create-webview-window", {Op::create_webview_window}},
    {"dialog:default", {Op::show_message_dialog, Op::open_file_dialog, Op::save_file_dialog}},
    {"opener:default", {Op::open_url}},
    {"updater:default", {Op::check_update, Op::download_and_install_update}},
};

constexpr const PermissionSet* find_permission_set(std::string_view name) {
  for (const PermissionSet& set : kPermissionSets)
    if (set.name == name) return &set;
  return nullptr;
}

constexpr bool every_permission_known() {
  for (std::string_view name : generated::kCapabilityPermissions)
    if (!find_permission_set(name)) return false;
  return true;
}
static_assert(every_permission_known(),
              "config/nuvek.json grants a permission set that the shell does not know");

constexpr bool capability_grants(Op operation) {
  for (std::string_view name : generated::kCapabilityPermissions)
    for (Op granted : find_permission_set(name)->grants)
      if (granted == operation) return true;
  return false;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

Result<std::string> update_endpoint_for(std::string_view service_origin) {
  auto authority = server::service_origin_authority(service_origin);
  if (!authority) return fail(std::move(authority.error()));
  // The port stays: releases are published by the service itself, wherever it listens (the
  // local stand-in service answers update checks too).
  return fmt::format("https://{}{}", *authority, generated::kUpdateEndpointPath);
}

AppConfig build_generated_context(AssetTable assets) {
  using generated::kMainWindow;
  return AppConfig{
      .product_name = std::string(generated::kProductName),
      .version = std::string(generated::kVersion),
      .identifier = std::string(generated::kIdentifier),
      .description = std::string(generated::kDescription),
      .main_window =
          WindowConfig{
              .label = std::string(kMainWindow.label),
              .title = std::string(kMainWindow.title),
              .url = std::string(kMainWindow.url),
              .width = kMainWindow.width,
              .height = kMainWindow.height,
              .decorations = kMainWindow.decorations,
              .transparent = kMainWindow.transparent,
              .visible = kMainWindow.visible,
              .shadow = kMainWindow.shadow,
              .resizable = kMainWindow.resizable,
              .maximizable = kMainWindow.maximizable,
              .minimizable = kMainWindow.minimizable,
              .closable = kMainWindow.closable,
          },
      .updater =
          UpdaterConfig{
              .endpoint = update_endpoint_for(server::service_endpoint().origin).value_or(""),
              .public_key = std::string(update_public_key()),
          },
      .assets = assets,
      .default_window_icon = kWindowIcon,
  };
}

Result<AppConfig> build_checked_context(AssetTable assets) {
  if (auto endpoint = update_endpoint_for(server::service_endpoint().origin); !endpoint)
    return fail(std::move(endpoint.error()));
  if (auto key = parse_update_public_key(update_public_key()); !key)
    return fail(std::move(key.error()));
  if (!find_asset_entry(assets, "/index.html"))
    return fail("the embedded front end has no /index.html");
  return build_generated_context(assets);
}

bool operation_allowed(std::string_view window_label, ShellOperation operation) {
  return is_app_window(window_label) && capability_grants(operation);
}

bool is_app_window(std::string_view label) {
  return std::ranges::find(generated::kCapabilityWindows, label) !=
         std::ranges::end(generated::kCapabilityWindows);
}

std::span<const std::string_view> bundle_icons() {
  return generated::kIcons;
}

bool url_opener_allows(std::string_view url) {
  // The scheme is case-insensitive (RFC 3986), so "HTTPS://" is https; anything before it, even
  // a blank, means the text does not start with a scheme at all.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  if (iequals_ascii(scheme, "mailto") || iequals_ascii(scheme, "tel")) return true;
  return (iequals_ascii(scheme, "http") || iequals_ascii(scheme, "https")) &&
         rest.starts_with("//");
}

}  // namespace nuvek::shell
