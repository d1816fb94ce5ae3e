// The application's configuration, fixed when the program is built: identity, the main window,
// the pages' content security policy and the plug-in settings. Read-only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/window.h"

namespace ovist_desktop::context {

inline constexpr std::string_view kProductName = "Halvane";
inline constexpr std::string_view kVersion = "0.1.2";
inline constexpr std::string_view kIdentifier = "org.halvane.Desktop";
// The identifier of earlier builds, whose web view data the preference copy reads.
inline constexpr std::string_view kEarlierIdentifier = "org.ovist.Desktop";
inline constexpr std::string_view kDeepLinkScheme = "halvane";
inline constexpr std::string_view kPackageName = "ovist-desktop";

// The pages' own origin: the scheme the shell answers in-process.
inline constexpr std::string_view kScheme = "halvane-ui";
inline constexpr std::string_view kOrigin = "halvane-ui://localhost";
// Development builds load the interface from the development server.
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:5174";
// The port of kDevOrigin.
constexpr std::uint16_t dev_server_port() {
  std::uint16_t port = 0;
  for (const char c : kDevOrigin.substr(kDevOrigin.rfind(':') + 1)) port = static_cast<std::uint16_t>(port * 10 + (c - '0'));
  return port;
}
static_assert(dev_server_port() == 5174);

// The configured policy: six directives, 384 characters. Cloud thumbnails and filmstrip sheets
// come through the media scheme too, so img-src admits it as media-src does.
std::string_view content_security_policy();

// The configuration's one window entry, "main".
framework::WindowSpec main_window();

// The application configuration's update key: none here, so HALVANE_UPDATE_KEY gives it (or,
// in a development build, OVIST_UPDATE_KEY for one run).
inline constexpr std::string_view kUpdaterPubkey = "";

}  // namespace ovist_desktop::context
