// The release feed and its packages over HTTPS: the feed of one release line answers 204 (no
// newer release) or a release manifest; a newer release's package is fetched whole into memory.
// Peers and hosts verified against the system roots or SSL_CERT_FILE; HTTPS redirects followed
// a few times. Blocking: call from the blocking pool.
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

// Refuses anything but an absolute https address.
std::expected<void, std::string> https_feed(std::string_view feed);

// Asks the feed; the newer release, or nothing.
std::expected<std::optional<Release>, std::string> ask_feed(const std::string& feed, const Version& running);

// The package's bytes.
std::expected<std::string, std::string> fetch_package(const Release& release);

}  // namespace ovist_desktop::updater
