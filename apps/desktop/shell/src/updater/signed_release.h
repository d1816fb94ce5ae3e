// The release a package's signature names. Its trusted comment carries, among minisign's
// tab-separated fields ("timestamp:…", "file:…"), one field "halvane {version} {channel}
// {platform}", so that a signed package can't be passed off as another version, another
// release line's or another machine's, nor installed over a newer copy. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/version.h"

namespace ovist_desktop::updater {

struct SignedRelease {
  Version version;
  std::string channel;   // "stable", "beta"
  std::string platform;  // a feed's target name, "linux-x86_64"
};

// The release named by a (verified) trusted comment.
std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment);

// Refuses a package signed for another version, channel or platform than the feed's entry it
// came from, or for a version that isn't newer than the running one.
std::expected<void, std::string> check_signed_release(const SignedRelease& signed_for, const Version& version, std::string_view channel,
                                                      std::string_view platform, const Version& running);

}  // namespace ovist_desktop::updater
