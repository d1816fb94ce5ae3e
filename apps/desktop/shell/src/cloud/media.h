// Cloud footage for plain <video> and <img> elements, which can't carry the session's bearer
// token: the handler behind the `ovist-media` scheme and the loopback media listener. Five cloud
// media routes, the token added, every video request bounded to a 4 MiB window, the cloud's
// redirect to storage followed here and remembered (the token never goes there), caching off.
// Requests run concurrently on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud.h"
#include "cloud/http_client.h"
#include "framework/app.h"

namespace ovist_desktop::cloud::media {

inline constexpr std::string_view kScheme = "ovist-media";
inline constexpr std::string_view kOrigin = "ovist-media://localhost";
inline constexpr std::uint64_t kWindow = 4194304;
// A host that never completes a connection fails a request after the first; one that answers
// slowly has the second.
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};

enum class MediaRoute { clip_video, session_segment, clip_thumbnail, filmstrip_sheet, playback_piece };

std::optional<MediaRoute> parse_route(std::string_view path);
// The Range sent upstream for the request's Range value (nothing: none).
std::string upstream_range(std::optional<std::string_view> range);
// Where a 3xx answer to `request_url` sends us, resolved against it.
std::optional<std::string> redirect_target(const HttpResponse& answer, std::string_view request_url);
framework::SchemeResponse text_response(int status, std::string_view text);

// Any thread; blocking.
class MediaScheme {
 public:
  MediaScheme();
  // `path` is the request address's path; `range` its Range header, empty when none.
  framework::SchemeResponse handle(const std::shared_ptr<Cloud>& cloud, std::string_view path, std::string_view range);
  // The same for the web view's whole request address.
  framework::SchemeResponse handle_address(const std::shared_ptr<Cloud>& cloud, std::string_view address, std::string_view range);

 private:
  std::optional<std::string> cached(const std::string& upstream, const std::string& token);
  void remember(const std::string& upstream, const std::string& target, const std::string& token);
  void forget(const std::string& upstream);

  const HttpClient client_;
  std::mutex lock_;
  std::string token_;  // lock_: the session the cache was filled under
  std::map<std::string, std::string> redirects_;  // lock_
};

}  // namespace ovist_desktop::cloud::media
