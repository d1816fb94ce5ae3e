// The rule for where the device token may travel: over https and wss anywhere, over plain http
// and ws only to a loopback host (127.0.0.1, ::1, localhost). Pairing applies the same rule to the
// base URL it stores.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovist_recorder::cloud::client {

// 127.0.0.1, ::1 or localhost, in any case.
bool loopback_host(std::string_view host);

// The host of the authority that begins `rest` (a URL after "scheme://"): no user part, no port,
// no brackets.
std::string_view host_of(std::string_view rest);

// "refusing to send the device token over plain http to {host}" for an http:// or ws:// URL
// whose host is not a loopback host; none otherwise.
std::optional<std::string> plain_text_refusal(std::string_view url);

}  // namespace ovist_recorder::cloud::client
