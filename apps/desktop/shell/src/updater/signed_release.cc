// The release field found among the trusted comment's fields and compared with the feed's entry.
#include "updater/signed_release.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace ovist_desktop::updater {

namespace {

constexpr std::string_view kProduct = "halvane";

// Keeps empty pieces and returns at least one, so front() on the result is valid even for empty
// input: "a  b" split at a space gives "a", "" and "b". The pieces are views into `s`, whose text
// must outlive them.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Shared by the two refusals that quote the expected form: no such field, and one with the wrong
// number of words. The doubled braces print as single literal ones.
std::string unnamed() {
  return fmt::format("the update's trusted comment doesn't name its release as \"{} {{version}} {{channel}} {{platform}}\"", kProduct);
}

}  // namespace

std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment) {
  std::optional<std::string_view> named;
  for (auto field : split_at(trusted_comment, '\t')) {
    // The whole first word must match, so a field starting "halvane2 " is passed over.
    if (split_at(field, ' ').front() != kProduct) continue;
    // A second match is refused even if it is identical, so the order of the fields never decides
    // which release counts.
    if (named) return std::unexpected(std::string("the update's trusted comment names more than one release"));
    named = field;
  }
  if (!named) return std::unexpected(unnamed());
  const auto words = split_at(*named, ' ');
  // A doubled or trailing space adds an empty piece: "halvane 1.2.0 stable " splits into four
  // words and an empty fifth, and is refused.
  if (words.size() != 4 || std::ranges::any_of(words, [](std::string_view w) { return w.empty(); })) return std::unexpected(unnamed());
  auto version = Version::parse(words[1]);
  if (!version) return std::unexpected(fmt::format("the update's trusted comment names the version {}, which isn't a semantic version", words[1]));
  return SignedRelease{std::move(*version), std::string(words[2]), std::string(words[3])};
}

std::expected<void, std::string> check_signed_release(const SignedRelease& signed_for, const Version& version, std::string_view channel,
                                                      std::string_view platform, const Version& running) {
  // An equal version is refused too: signed for 1.4.0 while 1.4.0 runs stops here, before the
  // feed's entry is looked at.
  if (signed_for.version <= running)
    return std::unexpected(
        fmt::format("the update package is signed for version {}, which isn't newer than the running {}", signed_for.version.text(), running.text()));
  // Compares the written texts, so the two must agree character for character.
  if (signed_for.version.text() != version.text())
    return std::unexpected(fmt::format("the update package is signed for version {}, not {}", signed_for.version.text(), version.text()));
  if (signed_for.channel != channel)
    return std::unexpected(fmt::format("the update package is signed for the {} channel, not {}", signed_for.channel, channel));
  if (signed_for.platform != platform)
    return std::unexpected(fmt::format("the update package is signed for {}, not {}", signed_for.platform, platform));
  return {};
}

}  // namespace ovist_desktop::updater
