// Semantic versions as release feeds write them ("0.2.0", "v1.4.0-beta.2+build.7"): parsed,
// ordered by semantic-version precedence (build metadata ignored) and written back in their
// plain form, which also names the version's install folder. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_desktop::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // kept for the text, never compared

  // A leading "v" is allowed; nothing for anything else that isn't a semantic version.
  static std::optional<Version> parse(std::string_view text);
  std::string text() const;
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace ovist_desktop::updater
