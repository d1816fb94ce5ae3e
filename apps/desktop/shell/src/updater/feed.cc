// Feed requests and package downloads over the shell's libcurl client.
#include "updater/feed.h"

#include <fmt/format.h>

#include "cloud/http_client.h"
#include "cloud/media.h"
#include "context/config.h"

namespace ovist_desktop::updater {

namespace {

// Talks to the release feed and downloads packages, both through one GET helper that follows
// redirects itself so that it can test each target for https. `ask_feed` turns the feed's status
// into no release, an error or a manifest for `read_manifest` to judge, and `fetch_package` then
// takes the resulting release's address. The two use separate clients, as a package may take far
// longer than a feed answer.
constexpr int kRedirects = 5;

std::string user_agent() { return fmt::format("{}/{}", context::kPackageName, context::kVersion); }

const cloud::HttpClient& feed_client() {
  // Built on the first call, which the language makes thread-safe, and shared by later calls.
  static const cloud::HttpClient client(cloud::HttpOptions{user_agent(), std::chrono::seconds(30), 1u << 20});
  return client;
}

// The whole package is held in memory until it is installed.
const cloud::HttpClient& package_client() {
  static const cloud::HttpClient client(cloud::HttpOptions{user_agent(), std::chrono::minutes(20), std::size_t{512} << 20});
  return client;
}

// GET, following HTTPS redirects; a redirect elsewhere is the answer itself.
std::expected<cloud::HttpResponse, std::string> get(const cloud::HttpClient& client, std::string url, cloud::Headers headers,
                                                   const std::function<bool()>& cancelled) {
  // Hops 0 to 5 allow six requests: five redirects are followed and a sixth is an error.
  for (int hop = 0;; ++hop) {
    auto answer = client.send({"GET", url, headers, {}}, cancelled);
    if (!answer) return answer;
    auto next = cloud::media::redirect_target(*answer, url);
    if (!next || !is_https_url(*next)) return answer;
    if (hop == kRedirects) return std::unexpected(fmt::format("more than {} redirects", kRedirects));
    // The next redirect is read against the address that answered, so `url` has to move along with
    // each hop.
    url = std::move(*next);
  }
}

}  // namespace

std::expected<void, std::string> https_feed(std::string_view feed) {
  if (!is_https_url(feed)) return std::unexpected(fmt::format("the update endpoint {} isn't an https address", feed));
  return {};
}

std::expected<std::optional<Release>, std::string> ask_feed(const std::string& feed, const Version& running, const std::function<bool()>& cancelled) {
  auto answer = get(feed_client(), feed, {{"accept", "application/json"}}, cancelled);
  if (!answer) return std::unexpected(fmt::format("couldn't reach the update feed: {}", answer.error()));
  // This is a success holding an empty optional, not an error; `read_manifest` gives the same
  // answer for a release that isn't newer.
  if (answer->status == 204) return std::nullopt;
  if (answer->status != 200) return std::unexpected(fmt::format("the update feed answered with status {}", answer->status));
  return read_manifest(answer->body, running, target_name());
}

// Nothing here looks at `release.signature`; the body comes back as received. A redirect that
// `get` declined to follow ends up in the status check as an error.
std::expected<std::string, std::string> fetch_package(const Release& release, const std::function<bool()>& cancelled) {
  auto answer = get(package_client(), release.url, {{"accept", "application/octet-stream"}}, cancelled);
  if (!answer) return std::unexpected(fmt::format("couldn't download the update: {}", answer.error()));
  if (answer->status != 200) return std::unexpected(fmt::format("the update download answered with status {}", answer->status));
  return std::move(answer->body);
}

}  // namespace ovist_desktop::updater
