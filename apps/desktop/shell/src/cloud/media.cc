// The media scheme's routes, windows and redirects.
#include "cloud/media.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "context/config.h"
#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_desktop::cloud::media {

namespace text = ovist_protocol::text;

namespace {

// One to 64 letters, digits or hyphens. With '.', '%' and '/' shut out, an id can't be ".." or
// carry an escape into the upstream address that `handle` builds from the path.
bool identifier(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// `min` and `max` bound the length, not the value; the text is never converted, so ten digits
// can't overflow here.
bool digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps silently. With v =
    // 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes; 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

}  // namespace

// Splits at every '/', so the leading one yields an empty first part: "/v1/clips/a/video" becomes
// "", "v1", "clips", "a", "video", five parts. A trailing slash adds an empty part and the path is
// refused.
std::optional<MediaRoute> parse_route(std::string_view path) {
  std::vector<std::string_view> p;
  std::size_t at = 0;
  while (true) {
    const auto slash = path.find('/', at);
    p.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (p.size() < 2 || !p[0].empty() || p[1] != "v1") return std::nullopt;
  if (p.size() == 5 && p[2] == "clips" && identifier(p[3])) {
    if (p[4] == "video") return MediaRoute::clip_video;
    if (p[4] == "thumbnail") return MediaRoute::clip_thumbnail;
  }
  if (p.size() == 6 && p[2] == "sessions" && identifier(p[3])) {
    if (p[4] == "segments" && digits(p[5], 1, 10)) return MediaRoute::session_segment;
    // A name like "00000012.jpg". The length is tested first so that both substr calls stay in
    // range.
    if (p[4] == "filmstrip" && p[5].size() == 12 && digits(p[5].substr(0, 8), 8, 8) && p[5].substr(8) == ".jpg")
      return MediaRoute::filmstrip_sheet;
  }
  // A relayed piece of a remote playback: a standalone MP4, played like a segment.
  if (p.size() == 6 && p[2] == "playbacks" && identifier(p[3]) && p[4] == "pieces" && digits(p[5], 1, 10)) return MediaRoute::playback_piece;
  return std::nullopt;
}

// The result is a single range of at most kWindow bytes. A value that can't be read, or that lists
// several ranges, becomes the first window, "bytes=0-4194303", rather than an error.
std::string upstream_range(std::optional<std::string_view> range) {
  const std::string fallback = fmt::format("bytes=0-{}", kWindow - 1);
  if (!range) return fallback;
  std::string_view v = trim(*range);
  if (!v.starts_with("bytes=")) return fallback;
  std::string_view r = v.substr(6);
  if (r.find(',') != std::string_view::npos) return fallback;
  if (r.starts_with("-")) {
    auto n = number(trim(r.substr(1)));
    if (!n) return fallback;
    // Counts from the end of the file: "bytes=-9000000" becomes "bytes=-4194304", and "bytes=-0",
    // which asks for nothing, becomes "bytes=-1".
    return fmt::format("bytes=-{}", std::clamp<std::uint64_t>(*n, 1, kWindow));
  }
  const auto dash = r.find('-');
  if (dash == std::string_view::npos) return fallback;
  auto a = number(trim(r.substr(0, dash)));
  if (!a) return fallback;
  // Range ends are inclusive, hence the minus one: a = 100 gives 4194403. Near the top the sum
  // would wrap to a small number, so it stops at UINT64_MAX.
  const std::uint64_t last = *a > UINT64_MAX - (kWindow - 1) ? UINT64_MAX : *a + (kWindow - 1);
  const std::string_view after = trim(r.substr(dash + 1));
  if (after.empty()) return fmt::format("bytes={}-{}", *a, last);
  auto b = number(after);
  if (!b) return fallback;
  // "bytes=100-99999999" is cut to "bytes=100-4194403"; a backward "bytes=10-5" becomes the one
  // byte "bytes=10-10".
  return fmt::format("bytes={}-{}", *a, std::max(*a, std::min(*b, last)));
}

std::optional<std::string> redirect_target(const HttpResponse& answer, std::string_view request_url) {
  if (answer.status < 300 || answer.status > 399) return std::nullopt;
  auto location = answer.header("location");
  if (!location || !text::visible_ascii(*location)) return std::nullopt;
  auto base = boost::urls::parse_uri(request_url);
  auto ref = boost::urls::parse_uri_reference(*location);
  if (!base || !ref) return std::nullopt;
  boost::urls::url out;
  if (boost::urls::resolve(*base, *ref, out).has_error()) return std::nullopt;
  return std::string(out.buffer());
}

framework::SchemeResponse text_response(int status, std::string_view body) {
  return {status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(body)};
}

MediaScheme::MediaScheme()
    : client_(HttpOptions{fmt::format("{}/{}", context::kPackageName, context::kVersion), kRequestTimeout, 2 * kWindow, kConnectTimeout}) {}

// Hands back a copy, so the lock isn't held while the caller runs its exchange.
std::optional<std::string> MediaScheme::cached(const std::string& upstream, const std::string& token) {
  std::lock_guard guard(lock_);
  // Another session's redirects are not this one's: a changed token empties the cache.
  if (token != token_) {
    redirects_.clear();
    token_ = token;
  }
  auto it = redirects_.find(upstream);
  if (it == redirects_.end()) return std::nullopt;
  return it->second;
}

void MediaScheme::remember(const std::string& upstream, const std::string& target, const std::string& token) {
  std::lock_guard guard(lock_);
  // A request begun under an earlier token may finish after the cache has moved to a new one; its
  // redirect is dropped here.
  if (token == token_) redirects_[upstream] = target;
}

void MediaScheme::forget(const std::string& upstream) {
  std::lock_guard guard(lock_);
  redirects_.erase(upstream);
}

framework::SchemeResponse MediaScheme::handle_address(const std::shared_ptr<Cloud>& cloud, std::string_view address, std::string_view range) {
  auto parsed = boost::urls::parse_uri(address);
  // An address that doesn't parse becomes "/", which `parse_route` refuses.
  return handle(cloud, parsed ? std::string_view(parsed->encoded_path()) : std::string_view("/"), range);
}

framework::SchemeResponse MediaScheme::handle(const std::shared_ptr<Cloud>& cloud, std::string_view path, std::string_view range) {
  if (!cloud) return text_response(503, "Halvane Cloud is off in this build");
  auto route = parse_route(path);
  if (!route) return text_response(404, "not a cloud media route");
  auto session = cloud->session();
  if (!session) return text_response(500, store_failed(session.error()));
  if (!session->token) return text_response(401, "signed out of Halvane Cloud");
  const std::string& token = *session->token;

  Headers ranged;
  // Thumbnails and filmstrip sheets are asked for whole, without a Range.
  if (*route == MediaRoute::clip_video || *route == MediaRoute::session_segment || *route == MediaRoute::playback_piece) {
    std::optional<std::string_view> asked;
    if (!range.empty() && text::visible_ascii(range)) asked = range;
    ranged.emplace_back("range", upstream_range(asked));
  }
  const std::string upstream = cloud->url() + std::string(path);

  std::optional<std::expected<HttpResponse, std::string>> result;
  if (auto target = cached(upstream, token)) {
    auto answer = client_.send({"GET", *target, ranged, {}});
    if (!answer) return text_response(502, answer.error());
    // A 403 is taken to mean that the remembered target no longer serves. `result` stays empty, so
    // the block below asks the cloud for a new one; other statuses are passed on.
    if (answer->status == 403) forget(upstream);
    else result = std::move(answer);
  }
  if (!result) {
    // A copy, so that `ranged` stays free of the token for the request to the redirect's target.
    Headers with_token = ranged;
    with_token.emplace_back("authorization", "Bearer " + token);
    auto answer = client_.send({"GET", upstream, with_token, {}});
    if (!answer) return text_response(502, answer.error());
    if (auto target = redirect_target(*answer, upstream)) {
      remember(upstream, *target, token);
      // One hop is followed; a further 3xx goes back to the caller as it is.
      result = client_.send({"GET", *target, ranged, {}});
    } else {
      result = std::move(answer);
    }
  }
  if (!*result) return text_response(502, result->error());
  auto& r = **result;
  framework::SchemeResponse out;
  out.status = r.status >= 100 && r.status <= 999 ? r.status : 502;
  // Other upstream headers are dropped. The listener needs content-range to work out where the
  // next window starts.
  for (auto name : {"content-type", "content-range", "accept-ranges"})
    if (auto v = r.header(name); v && text::visible_ascii(*v)) out.headers.emplace_back(name, std::string(*v));
  out.headers.emplace_back("cache-control", "no-store");
  out.body = std::move(r.body);
  return out;
}

}  // namespace ovist_desktop::cloud::media
