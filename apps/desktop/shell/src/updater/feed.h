// The release feed and its packages over HTTPS: the feed of one release line answers 204 (no
// newer release) or a release manifest; a newer release's package is fetched whole into memory.
// Peers and hosts verified against the system roots or SSL_CERT_FILE; HTTPS redirects followed
// a few times. Blocking: call from the blocking pool. `cancelled`, polled about once a second
// while a request runs, abandons it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.h"

namespace ovist_desktop::updater {

// Refuses anything but an absolute https address.
std::expected<void, std::string> https_feed(std::string_view feed);

// Asks the feed; the newer release, or nothing.
std::expected<std::optional<Release>, std::string> ask_feed(const std::string& feed, const Version& running,
                                                            const std::function<bool()>& cancelled = {});

// The package's bytes.
std::expected<std::string, std::string> fetch_package(const Release& release, const std::function<bool()>& cancelled = {});

}  // namespace ovist_desktop::updater
