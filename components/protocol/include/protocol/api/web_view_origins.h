// The page origins of the desktop application's web view: its own asset scheme, and the HTTPS
// and HTTP forms of the same assets under the reserved `localhost` domain. The recorder's API
// accepts exactly these from a browser, beside plain-HTTP loopback pages; the desktop shell
// serves its interface under them.
#pragma once

#include <array>
#include <string_view>

namespace ovist_protocol::api {

inline constexpr std::string_view kWebViewScheme = "halvane-ui";

inline constexpr std::array<std::string_view, 3> kWebViewOrigins = {
    "halvane-ui://localhost",
    "https://halvane-ui.localhost",
    "http://halvane-ui.localhost",
};

}  // namespace ovist_protocol::api
