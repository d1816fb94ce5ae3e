// The checks of a /v1/ws request before its upgrade.
#include "ws_upgrade.h"

#include "admission.h"

namespace ovist_recorder::api::ws {
namespace {

namespace beast = boost::beast;
namespace papi = ovist_protocol::api;

// Repeated fields of the same name sit next to each other in the request, so the walk stops at the
// first other name. Each value is split at commas and the pieces compared without regard to case:
// for `keep-alive, Upgrade` and the token `upgrade`, the second piece matches once its leading
// space is trimmed.
bool header_has_token(const Request& req, http::field f, std::string_view token) {
  for (auto it = req.find(f); it != req.end() && it->name() == f; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty()) {
      const auto comma = v.find(',');
      auto piece = v.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      if (beast::iequals(beast::string_view(piece.data(), piece.size()),
                         beast::string_view(token.data(), token.size())))
        return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Looks at the first field of that name only and compares its whole value, with no splitting at
// commas; an absent field is a mismatch.
bool header_is(const Request& req, http::field f, std::string_view value, bool ignore_case) {
  auto it = req.find(f);
  if (it == req.end()) return false;
  const beast::string_view v = it->value();
  const beast::string_view want(value.data(), value.size());
  return ignore_case ? beast::iequals(v, want) : v == want;
}

}  // namespace

// The order of the checks decides which refusal a request with several faults gets: a POST without
// a Connection header is answered 405, not 400.
std::optional<Reply> upgrade_refusal(const Request& req) {
  if (req.method() != http::verb::get) return Reply(plain_text(http::status::method_not_allowed, "Request method must be `GET`"));
  if (!header_has_token(req, http::field::connection, "upgrade"))
    return Reply(plain_text(http::status::bad_request, "Connection header did not include 'upgrade'"));
  if (!header_is(req, http::field::upgrade, "websocket", true))
    return Reply(plain_text(http::status::bad_request, "`Upgrade` header did not include 'websocket'"));
  if (req.find(http::field::sec_websocket_key) == req.end())
    return Reply(plain_text(http::status::bad_request, "`Sec-WebSocket-Key` header missing"));
  if (!header_is(req, http::field::sec_websocket_version, "13", false))
    return Reply(plain_text(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'"));
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1 and a 1.0 request
  // (10) is refused here.
  if (req.version() != 11)
    return Reply(plain_text(http::status::upgrade_required,
                            "WebSocket request couldn't be upgraded since no upgrade state was present"));
  // A request without an Origin passes. One whose value is not header text is judged as an empty
  // origin, so it still goes through `origin_allowed`.
  if (auto it = req.find(http::field::origin); it != req.end()) {
    std::string_view value(it->value().data(), it->value().size());
    if (!is_header_text(value)) value = {};
    if (!origin_allowed(value))
      return Reply(json_error(http::status::forbidden, papi::ErrorCode::unauthorized, "origin not allowed"));
  }
  return std::nullopt;
}

}  // namespace ovist_recorder::api::ws
