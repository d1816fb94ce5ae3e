// A release feed's manifest: the newest release of one release line and its package for each
// platform, as JSON the feed answers. Reading it is pure; the feed's requests are in feed.h.
// Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/update_state.h"
#include "updater/version.h"

namespace ovist_desktop::updater {

// The package entry a manifest names for this machine ("linux-x86_64").
std::string_view target_name();

struct Release {
  Version version;
  std::string url;        // https
  std::string signature;  // base64 of a minisign signature file
  UpdateChannel channel = UpdateChannel::stable;  // the release line whose feed named it
};

// A manifest's release for `target` when it is newer than `running`; nothing when it isn't.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Version& running, std::string_view target);

// An absolute https address with a host.
bool is_https_url(std::string_view url);

}  // namespace ovist_desktop::updater
