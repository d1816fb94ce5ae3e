// The updater's configuration, settled once at start-up: the feed address of each release line
// and the public key every package's signature is checked against. Both are build settings; only
// a development build takes others from the environment. Pure but for that environment read
// by `UpdateSettings::from_build`; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/connection.h"
#include "updater/update_state.h"

namespace ovist_desktop::updater {

inline constexpr std::string_view kNoKey = "This build can't update itself: it was built without an update key";
inline constexpr std::string_view kNoFeed = "This build can't update itself: it was built without an update feed";
inline constexpr std::string_view kNotInstalled = "This copy of Halvane can't update itself: it isn't in an install folder";

struct UpdateConfig {
  std::string stable_feed;  // absolute URLs
  std::string beta_feed;
  std::string key;  // trimmed; read as a minisign key when a check builds its updater
  const std::string& feed(UpdateChannel channel) const { return channel == UpdateChannel::stable ? stable_feed : beta_feed; }
};

// What the configuration is made from.
struct UpdateSettings {
  std::optional<std::string> pubkey;  // the application configuration's key, when it has one
  std::string build_key;              // HALVANE_UPDATE_KEY
  std::string endpoint;               // HALVANE_UPDATE_ENDPOINT: a template with "{channel}"
  // The build's values. A development build takes OVIST_UPDATE_KEY (for both keys) and
  // OVIST_UPDATE_ENDPOINT in their place when they are set and not blank; a release build reads
  // neither, so nothing that can set the user's environment changes the key its packages are
  // checked against.
  static UpdateSettings from_build(recorder::BuildKind kind, std::optional<std::string_view> pubkey, std::string_view build_key,
                                   std::string_view endpoint);
};

// The configuration, or the reason this build can't update itself.
std::expected<UpdateConfig, std::string> resolve_config(const UpdateSettings& settings);

}  // namespace ovist_desktop::updater
