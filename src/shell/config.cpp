#include "shell/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "server/http.h"
#include "shell/update_signature.h"

namespace nuvek::shell {
namespace {

// The pixels of icons/32x32.png, written next to it by icons/make_icons.py when it draws the
// icons; embedding them raw spares the shell a PNG decoder.
constexpr unsigned char kWindowIcon[] = {
#include "../../icons/32x32.rgba.inc"
};
static_assert(sizeof kWindowIcon == 4 * kDefaultWindowIconSide * kDefaultWindowIconSide);

constexpr std::array<std::string_view, 4> kWindowLabels = {
    "main", "simulation-operate", "simulation-holdings", "simulation-fund-chart"};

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
  return fmt::format("https://{}/release/latest.json", *authority);
}

AppConfig build_generated_context(AssetTable assets) {
  return AppConfig{
      .product_name = "nuvek",
      .version = "0.1.16",
      .identifier = "com.tq.nuvek",
      .description = "专注于最佳投资策略模拟的量化平台",
      .main_window =
          WindowConfig{
              .label = "main",
              .title = "nuvek",
              .url = "index.html",
              .width = 1400,
              .height = 800,
              .decorations = false,
              .transparent = true,
              .visible = false,
              .shadow = true,
              .resizable = true,
              .maximizable = true,
              .minimizable = true,
              .closable = true,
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
  if (std::ranges::find(kWindowLabels, window_label) == kWindowLabels.end()) return false;
  switch (operation) {
    case ShellOperation::listen_event:
    case ShellOperation::emit_event_to:
    case ShellOperation::create_webview_window:
    case ShellOperation::close_window:
    case ShellOperation::show_window:
    case ShellOperation::minimize_window:
    case ShellOperation::toggle_maximize_window:
    case ShellOperation::start_dragging_window:
    case ShellOperation::is_window_visible:
    case ShellOperation::is_window_maximized:
    case ShellOperation::open_url:
    case ShellOperation::check_update:
    case ShellOperation::download_and_install_update:
      return true;
    case ShellOperation::set_window_title:
    case ShellOperation::set_window_size:
    case ShellOperation::set_window_focus:
      return false;
  }
  return false;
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
