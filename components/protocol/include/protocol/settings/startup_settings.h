// How the desktop application starts and what closing its window does.
#pragma once

#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct StartupSettings {
  bool launch_on_login = false;
  bool start_minimized = false;
  bool close_to_tray = false;

  static constexpr std::string_view kJsonName = "StartupSettings";
  static constexpr auto fields() {
    using S = StartupSettings;
    return json::fields(json::field("launchOnLogin", &S::launch_on_login),
                        json::field("startMinimized", &S::start_minimized),
                        json::field("closeToTray", &S::close_to_tray));
  }
  bool operator==(const StartupSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::StartupSettings>;
}  // namespace ovist_protocol::json
