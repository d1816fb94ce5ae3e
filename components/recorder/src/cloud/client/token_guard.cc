/*
 * Checks a URL and a device token before a request is made, returning the reason to refuse or
 * nullopt when there is no objection.
 */
#include "recorder/cloud/client/token_guard.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/text/ascii.h"

namespace ovist_recorder::cloud::client {

bool loopback_host(std::string_view host) {
  const std::string lower = ovist_protocol::text::ascii_lowered(host);
  return lower == "127.0.0.1" || lower == "::1" || lower == "localhost";
}

std::string_view host_of(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Userinfo is dropped up to the last '@', so "localhost@example:80" is judged by example, not by
  // localhost.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal has colons of its own, so the brackets delimit it: "[::1]:8080" gives "::1",
  // the form loopback_host compares with.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::optional<std::string> plain_text_refusal(std::string_view url) {
  for (std::string_view scheme : {"http://", "ws://"}) {
    if (!url.starts_with(scheme)) continue;
    const auto host = host_of(url.substr(scheme.size()));
    if (loopback_host(host)) return std::nullopt;
    return fmt::format("refusing to send the device token over plain http to {}", host);
  }
  return std::nullopt;
}

std::optional<std::string> token_header_refusal(std::string_view token) {
  const bool valid = std::all_of(token.begin(), token.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII and space only, so a CR or LF cannot end the header early.
    return c >= 32 && c <= 126;
  });
  if (valid) return std::nullopt;
  return std::string("the device token is not a valid header value");
}

}  // namespace ovist_recorder::cloud::client
