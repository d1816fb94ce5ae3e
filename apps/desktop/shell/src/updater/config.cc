// Keys and feed addresses from the build's settings, and in a development build the environment.
#include "updater/config.h"

#include <cstdlib>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "cloud/origin.h"

namespace ovist_desktop::updater {

namespace {

// Unicode white space trimmed; text that isn't UTF-8 counts as blank.
std::string trimmed(std::string_view text) { return cloud::trimmed_utf8(text).value_or(""); }

// An unset variable and a blank one give the same answer, nothing, so callers keep the build's
// value in both cases.
std::optional<std::string> from_environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string t = trimmed(v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement is never scanned again: putting
  // beta into x/{channel}/y matches at 2 and goes on from 6. `what` must not be empty, since an
  // empty string matches everywhere.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

UpdateSettings UpdateSettings::from_build(recorder::BuildKind kind, std::optional<std::string_view> pubkey, std::string_view build_key,
                                          std::string_view endpoint) {
  UpdateSettings s;
  if (pubkey) s.pubkey = std::string(*pubkey);
  s.build_key = std::string(build_key);
  s.endpoint = std::string(endpoint);
  if (kind != recorder::BuildKind::development) return s;
  // Both keys are replaced because `resolve_config` prefers `pubkey`; changing `build_key` alone
  // would have no effect when the application configuration has a key.
  if (auto key = from_environment("OVIST_UPDATE_KEY")) {
    s.pubkey = *key;
    s.build_key = *key;
  }
  if (auto feed = from_environment("OVIST_UPDATE_ENDPOINT")) s.endpoint = *feed;
  return s;
}

std::expected<UpdateConfig, std::string> resolve_config(const UpdateSettings& settings) {
  UpdateConfig config;
  config.key = settings.pubkey ? trimmed(*settings.pubkey) : std::string();
  // A `pubkey` that is present but blank falls through to the build's key, just like an absent
  // one.
  if (config.key.empty()) config.key = trimmed(settings.build_key);
  if (config.key.empty()) return std::unexpected(std::string(kNoKey));

  // A build names its feed; there is no built-in one.
  const std::string endpoint = trimmed(settings.endpoint);
  if (endpoint.empty()) return std::unexpected(std::string(kNoFeed));
  // A template without "{channel}" is accepted and gives both release lines the same feed.
  for (auto channel : {UpdateChannel::stable, UpdateChannel::beta}) {
    std::string address = replace_all(endpoint, "{channel}", json::enum_name(channel));
    // This only requires an absolute URI. The https requirement is a separate check, `https_feed`.
    auto parsed = boost::urls::parse_absolute_uri(address);
    if (!parsed) return std::unexpected(fmt::format("the update endpoint {} isn't a URL: {}", address, parsed.error().message()));
    (channel == UpdateChannel::stable ? config.stable_feed : config.beta_feed) = std::move(address);
  }
  return config;
}

}  // namespace ovist_desktop::updater
