// The scheme and host rule of outside addresses.
#include "protocol/api/url_scheme.h"

#include "protocol/text/ascii.h"

namespace ovist_protocol::api {
namespace {

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || text::equal_ignoring_ascii_case(host, "localhost");
}

// The host of "{authority}{path}": no user part, no port, no brackets.
std::string_view host_of(std::string_view rest) {
  // The authority is cut off first, so that an '@' or ':' in the path or query cannot be taken for
  // part of the host.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // "user@[::1]:8080/x" gives "::1".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // An unclosed bracket stays in the result, which then matches no loopback name.
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

UrlScheme url_scheme(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (url.starts_with(kHttps)) return UrlScheme::https;
  if (!url.starts_with(kHttp)) return UrlScheme::other;
  return loopback_host(host_of(url.substr(kHttp.size()))) ? UrlScheme::loopback_http : UrlScheme::plain_http;
}

}  // namespace ovist_protocol::api
