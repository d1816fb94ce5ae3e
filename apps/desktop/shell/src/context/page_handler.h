// The application origin's request handler: a page address to the embedded file, with the
// content type and, for HTML pages, the policy amended with fresh nonces and the script digests.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "assets/table.h"
#include "framework/app.h"

namespace ovist_desktop::context {

inline constexpr std::string_view kStyleNoncePlaceholder = "__HALVANE_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__HALVANE_SCRIPT_NONCE__";

struct PageRequest {
  std::string_view uri;
  std::string_view origin;  // the application origin, also the allowed origin of the reply
  std::string_view policy;  // the configured policy with the run-time additions
};

// `nonce` gives a fresh 64-bit number from the system's random source (tests pass their own).
framework::SchemeResponse serve_page(const assets::Table& table, const PageRequest& request,
                                     const std::function<std::uint64_t()>& nonce);

std::uint64_t random_nonce();

// The lookup key of a request's path: cut at "?" or "#", one trailing "/" off, percent-decoded,
// "/" and "\" separate segments, "." and empty segments drop out, ".." stays (and matches nothing).
std::string asset_path(std::string_view uri, std::string_view origin);

std::string content_type(std::string_view requested_path, std::string_view body);

}  // namespace ovist_desktop::context
