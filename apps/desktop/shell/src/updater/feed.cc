// Feed requests and package downloads over the shell's libcurl client.
#include "updater/feed.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "cloud/http_client.h"
#include "cloud/media.h"
#include "context/config.h"
#include "protocol/json.h"

namespace ovist_desktop::updater {

namespace json = ovist_protocol::json;

namespace {

constexpr int kRedirects = 5;

bool is_https(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  return u && u->scheme_id() == boost::urls::scheme::https && u->has_authority();
}

std::string user_agent() { return fmt::format("{}/{}", context::kPackageName, context::kVersion); }

const cloud::HttpClient& feed_client() {
  static const cloud::HttpClient client(cloud::HttpOptions{user_agent(), std::chrono::seconds(30), 1u << 20});
  return client;
}

// The whole package is held in memory until it is installed.
const cloud::HttpClient& package_client() {
  static const cloud::HttpClient client(cloud::HttpOptions{user_agent(), std::chrono::minutes(20), std::size_t{512} << 20});
  return client;
}

// GET, following HTTPS redirects; a redirect elsewhere is the answer itself.
std::expected<cloud::HttpResponse, std::string> get(const cloud::HttpClient& client, std::string url, cloud::Headers headers) {
  for (int hop = 0;; ++hop) {
    auto answer = client.send({"GET", url, headers, {}});
    if (!answer) return answer;
    auto next = cloud::media::redirect_target(*answer, url);
    if (!next || !is_https(*next)) return answer;
    if (hop == kRedirects) return std::unexpected(fmt::format("more than {} redirects", kRedirects));
    url = std::move(*next);
  }
}

const json::Value* member(const json::Value& v, std::string_view name) {
  const auto* obj = v.get<json::Object>();
  if (!obj) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& [k, m] : *obj)
    if (k == name) found = &m;  // the last of repeated names
  return found;
}

const std::string* text_member(const json::Value& v, std::string_view name) {
  const auto* m = member(v, name);
  return m ? m->get<std::string>() : nullptr;
}

}  // namespace

std::string_view target_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Version& running, std::string_view target) {
  auto doc = json::from_json<json::Value>(body);
  if (!doc) return std::unexpected(fmt::format("the update feed's answer isn't JSON: {}", doc.error().display()));
  if (!doc->get<json::Object>()) return std::unexpected(std::string("the update feed's answer isn't a release manifest"));
  const std::string* version_text = text_member(*doc, "version");
  if (!version_text) return std::unexpected(std::string("the update feed's release has no version"));
  auto version = Version::parse(*version_text);
  if (!version) return std::unexpected(fmt::format("the update feed's version {} isn't a semantic version", *version_text));
  if (*version <= running) return std::nullopt;

  const json::Value* entry = nullptr;
  if (const auto* platforms = member(*doc, "platforms")) entry = member(*platforms, target);
  if (!entry && text_member(*doc, "url")) entry = &*doc;
  if (!entry) return std::unexpected(fmt::format("the update feed has no package for {}", target));
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (!url || !signature) return std::unexpected(fmt::format("the update feed's package for {} lacks its url or signature", target));
  if (!is_https(*url)) return std::unexpected(std::string("the update package's address isn't an https URL"));
  return Release{std::move(*version), *url, *signature};
}

std::expected<void, std::string> https_feed(std::string_view feed) {
  if (!is_https(feed)) return std::unexpected(fmt::format("the update endpoint {} isn't an https address", feed));
  return {};
}

std::expected<std::optional<Release>, std::string> ask_feed(const std::string& feed, const Version& running) {
  auto answer = get(feed_client(), feed, {{"accept", "application/json"}});
  if (!answer) return std::unexpected(fmt::format("couldn't reach the update feed: {}", answer.error()));
  if (answer->status == 204) return std::nullopt;
  if (answer->status != 200) return std::unexpected(fmt::format("the update feed answered with status {}", answer->status));
  return read_manifest(answer->body, running, target_name());
}

std::expected<std::string, std::string> fetch_package(const Release& release) {
  auto answer = get(package_client(), release.url, {{"accept", "application/octet-stream"}});
  if (!answer) return std::unexpected(fmt::format("couldn't download the update: {}", answer.error()));
  if (answer->status != 200) return std::unexpected(fmt::format("the update download answered with status {}", answer->status));
  return std::move(answer->body);
}

}  // namespace ovist_desktop::updater
