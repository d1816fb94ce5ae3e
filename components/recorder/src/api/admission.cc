// The route table, token guard, Origin check and CORS.
#include "admission.h"

#include <array>

#include "protocol/api/web_view_origins.h"
#include "query.h"
#include "ws_upgrade.h"

namespace ovist_recorder::api {
namespace {

using ovist_protocol::api::ErrorCode;

// Decides each request in one pass through admit: a CORS preflight is answered first, then the
// path is matched against kRoutes, then the method, the token and the path parameters are checked
// in that order. An unknown path is therefore a 404 whether or not a token came with it. Replies
// built here leave through the end of admit, which adds the CORS headers; an Upgrade or a Dispatch
// returns early and carries the allowed origin along instead. Nothing is kept between requests.
struct RouteDef {
  RouteId id;
  std::string_view pattern;  // `{}` marks a parameter segment
  bool guarded;
};

// The size must equal the number of rows: a row too few would leave an empty pattern with
// `guarded` false, and match would accept it for a path that has no leading slash.
constexpr std::array<RouteDef, 15> kRoutes = {{
    {RouteId::ws, "/v1/ws", true},
    {RouteId::clip_file, "/v1/clips/{}/file", true},
    {RouteId::clip_thumbnail, "/v1/clips/{}/thumbnail", true},
    {RouteId::session_segment, "/v1/sessions/{}/segments/{}", true},
    {RouteId::session_filmstrip, "/v1/sessions/{}/filmstrip/{}", true},
    {RouteId::session_peaks, "/v1/sessions/{}/peaks/{}", true},
    {RouteId::session_storyboard, "/v1/sessions/{}/storyboard/{}", true},
    {RouteId::session_poster, "/v1/sessions/{}/poster.jpg", true},
    {RouteId::clip_filmstrip, "/v1/clips/{}/filmstrip/{}", true},
    {RouteId::clip_storyboard, "/v1/clips/{}/storyboard/{}", true},
    {RouteId::clip_peaks, "/v1/clips/{}/peaks/{}", true},
    {RouteId::game_icon, "/v1/installed-games/{}/icon", true},
    {RouteId::program_icon, "/v1/audio-programs/{}/icon", true},
    {RouteId::audio_test_file, "/v1/audio-tests/{}/file", true},
    {RouteId::health, "/v1/health", false},
}};

// Splits after the leading slash and keeps empty segments: "/v1/ws" gives "v1" and "ws", while
// "/v1/ws/" gives a third, empty one and so matches no route. A path without a leading slash gives
// an empty list. The views point into `path`.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The parameters are views into the request's target, still percent-encoded, so a Match must not
// outlive the request.
struct Match {
  const RouteDef* route = nullptr;
  std::vector<std::string_view> raw_params;
};

// Literal segments compare as sent; a parameter is any non-empty segment.
std::optional<Match> match(std::string_view path) {
  const auto have = segments(path);
  for (const auto& r : kRoutes) {
    // Both sides are split before any decoding, so an encoded slash (%2F) stays inside its
    // parameter and cannot change the segment count.
    const auto want = segments(r.pattern);
    if (want.size() != have.size()) continue;
    Match m{&r, {}};
    bool ok = true;
    for (std::size_t i = 0; i < want.size() && ok; ++i) {
      if (want[i] == "{}") {
        // "/v1/clips//file" has the right count but an empty id, so it fails here.
        if (have[i].empty()) ok = false;
        m.raw_params.push_back(have[i]);
      } else if (want[i] != have[i]) {
        ok = false;
      }
    }
    if (ok) return m;
  }
  return std::nullopt;
}

// Takes the text after the colon. A leading plus sign and leading zeros are accepted, so "+80" and
// "00080" both pass as 80; the length limit bounds the zeros.
bool port_ok(std::string_view p) {
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty() || p.size() > 5 + 20) return false;
  std::uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so `v` stays far below overflow: "65536" fails on its last digit.
    if (v > 65535) return false;
  }
  return true;
}

// None both for a missing Origin and for one that is not allowed. Neither refuses the request; the
// reply merely goes out without the allow-origin header. The value is copied because it is echoed
// in a reply that may outlive the request.
std::optional<std::string> allowed_origin_of(const Request& req) {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (!is_header_text(value) || !origin_allowed(value)) return std::nullopt;
  return std::string(value);
}

// The allow-origin header depends on the request's Origin, so a cache must not reuse a reply for
// another origin.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// Answers 200 even when the origin is not allowed; the absent allow-origin header is what makes
// the browser stop. Sets its own CORS headers and bypasses add_cors_headers.
Reply preflight(const std::optional<std::string>& origin) {
  TextResponse res{http::status::ok, 11};
  res.content_length(0);
  if (origin) res.set(http::field::access_control_allow_origin, *origin);
  res.set(http::field::access_control_allow_methods, "GET,HEAD,OPTIONS");
  res.set(http::field::access_control_allow_headers, "authorization,range,content-type");
  res.set(http::field::vary, kVary);
  return res;
}

Reply health() {
  return text_response(http::status::ok, "application/json", R"({"apiVersion":1,"service":"ovist-recorder"})");
}

Reply fallback() { return json_error(http::status::not_found, ErrorCode::not_found, "no such route"); }

// Also the answer to an OPTIONS request on a known route that lacks access-control-request-method,
// since admit does not take that for a preflight.
Reply method_not_allowed() {
  TextResponse res{http::status::method_not_allowed, 11};
  res.set(http::field::allow, "GET,HEAD");
  res.content_length(0);
  return res;
}

}  // namespace

// CR, LF and bytes from 0x7F up fail, so a value that passes can be echoed in a reply header.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return false;
  return true;
}

// The result is a view into `request`, which must stay alive while it is used.
std::optional<std::string_view> request_token(const Request& request) {
  if (auto it = request.find(http::field::authorization); it != request.end()) {
    const std::string_view value(it->value().data(), it->value().size());
    if (is_header_text(value) && value.size() > 6 && value.starts_with("Bearer ")) {
      std::string_view token = value.substr(7);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      // Returned even when trimming left nothing: a bearer header that passed the test above never
      // falls back to the query. Another scheme, such as Basic, does.
      return token;
    }
  }
  auto query = query_of(std::string_view(request.target().data(), request.target().size()));
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  for (;;) {
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    // No percent-decoding here: in "a=1&token=x%20y" the token is the five characters "x%20y".
    if (piece.starts_with("token=")) return piece.substr(6);
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

bool token_matches(std::string_view presented, std::string_view expected) {
  // Also keeps the loop's index inside `presented`.
  if (presented.size() != expected.size()) return false;
  unsigned char all = 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char same = static_cast<unsigned char>(presented[i] == expected[i]);
    // Keep the compiler from seeing the partial results, so the loop never ends early.
    asm volatile("" : "+r"(same));
    // One differing byte turns `all` to 0 and nothing sets it back, so the answer is known only
    // after the last byte.
    all &= same;
    asm volatile("" : "+r"(all));
  }
  return all == 1;
}

bool origin_allowed(std::string_view origin) {
  for (const auto allowed : ovist_protocol::api::kWebViewOrigins)
    if (origin == allowed) return true;
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  for (const std::string_view host : {"127.0.0.1", "[::1]", "localhost"}) {
    if (!origin.starts_with(host)) continue;
    const auto rest = origin.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return port_ok(rest.substr(1));
  }
  return false;
}

void add_cors_headers(Reply& reply, const std::optional<std::string>& allow_origin) {
  if (allow_origin) set_header(reply, http::field::access_control_allow_origin, *allow_origin);
  // Browsers hide range headers from scripts of another origin unless they are listed here.
  set_header(reply, http::field::access_control_expose_headers, "content-range,accept-ranges,content-length");
  set_header(reply, http::field::vary, kVary);
}

Admission admit(std::string_view token, const Request& request) {
  const auto origin = allowed_origin_of(request);
  // Comes before the token guard because browsers send a preflight without the Authorization
  // header.
  if (request.method() == http::verb::options && request.count(http::field::access_control_request_method) > 0)
    return preflight(origin);

  const std::string_view target(request.target().data(), request.target().size());
  auto m = match(path_of(target));
  // Stands as the answer when no route matches; each branch below replaces it or returns.
  Reply reply = fallback();
  if (m) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      reply = method_not_allowed();
    } else if (m->route->guarded && ![&] {
                 auto presented = request_token(request);
                 return presented && token_matches(*presented, token);
               }()) {
      reply = json_error(http::status::unauthorized, ErrorCode::unauthorized, "missing or invalid token");
    } else {
      std::vector<std::string> params;
      bool decoded = true;
      for (const auto raw : m->raw_params) {
        // Decoding waits until the token has matched, and one undecodable parameter refuses the
        // whole request.
        auto p = percent_decode(raw);
        if (!p) {
          decoded = false;
          break;
        }
        params.push_back(std::move(*p));
      }
      if (!decoded) {
        reply = plain_text(http::status::bad_request, "Invalid URL: cannot decode a path parameter as UTF-8 text");
      } else if (m->route->id == RouteId::ws) {
        if (auto refusal = ws::upgrade_refusal(request)) {
          reply = std::move(*refusal);
        } else {
          // The origin travels with the result because the headers added at the end are not
          // reached from here.
          return Upgrade{origin};
        }
      } else if (m->route->id == RouteId::health) {
        reply = health();
      } else {
        return Dispatch{m->route->id, std::move(params), origin};
      }
    }
  }
  add_cors_headers(reply, origin);
  return reply;
}

}  // namespace ovist_recorder::api
