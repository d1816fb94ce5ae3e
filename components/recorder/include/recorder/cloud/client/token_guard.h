// The rules for the device token on its way out: it travels over https and wss anywhere, over
// plain http and ws only to a loopback host (127.0.0.1, ::1, localhost), and only when it is a
// valid header value. Pairing applies the same host rule to the base URL it stores.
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

// "the device token is not a valid header value" for a token with a byte outside visible ASCII
// and space (a control character, a line break, a tab, DEL or a byte past 127), which could end
// or split the header it goes in; none otherwise. Checked before any request carries it.
std::optional<std::string> token_header_refusal(std::string_view token);

}  // namespace ovist_recorder::cloud::client
