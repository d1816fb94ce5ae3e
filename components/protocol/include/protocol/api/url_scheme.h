// Which outside addresses the recorder talks to: https anywhere, plain http only to this
// machine. The rule of the cloud link's URL and of the Corvane service's addresses.
#pragma once

#include <string_view>

namespace ovist_protocol::api {

enum class UrlScheme {
  https,          // "https://..."
  loopback_http,  // "http://" to 127.0.0.1, ::1 or localhost (any letter case)
  plain_http,     // "http://" to any other host
  other,          // neither scheme, compared exactly in lower case
};

// The host is the authority without a user part, a port or IPv6 brackets.
UrlScheme url_scheme(std::string_view url);

}  // namespace ovist_protocol::api
