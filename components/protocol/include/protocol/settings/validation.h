// The checks a settings change passes before it is accepted; each reports the first problem.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/library/storage_volume.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/settings.h"

namespace ovist_protocol::settings {

struct ValidationError {
  enum class Kind { bad_request, unavailable };
  Kind kind = Kind::bad_request;
  std::string message;
  bool operator==(const ValidationError&) const = default;
};

using Validation = std::expected<void, ValidationError>;

// A PC document's members as a change sent them, where the volume bookkeeping and the hotkey
// merge rewrite them before the check looks: the bookkeeping fills an empty volume list from the
// library folder, and the merge drops the binding of a chord it cannot read (the mute and
// push-to-talk chords then become none) or writes another binding's text in its place.
struct SentMembers {
  bool empty_volume_list = false;
  // The chords given, in the check's order: the four hotkeys, the mute chord, push-to-talk.
  std::vector<std::string> chords;

  static SentMembers of(const PcSettings& pc);
};

// The combined document: capture numbers, audio tracks, sound volume, video source, library
// folder, volumes, retention, placement, hotkey texts, binding set and games, in that order.
// `sent` holds what the change sent before it was settled; its volume list and chords are
// checked in the places of the settled ones, before them.
Validation validate(const Settings& settings, const SentMembers& sent = {});

// The members only the account scope has: never-capture list, sharing defaults, archive rule.
Validation validate_account(const AccountSettings& account);

// The volume list of the storage settings with its policy; the first problem's text.
std::expected<void, std::string> validate_volumes(const std::vector<library::StorageVolume>& volumes,
                                                  const std::optional<library::VolumePolicy>& policy);

// A volume path in the one form it is stored in: repeated separators made one, "." components
// dropped and no separator at the end; "/" stays "/". Lexical only: ".." and links stay as
// written, since either may lead elsewhere than the text suggests.
std::string normal_volume_path(std::string_view path);

// A folder of this machine: starts with "/".
bool is_absolute_path(std::string_view path);
// A Windows path from a peer: a drive letter, ":" and a separator, or a share, device or
// verbatim prefix.
bool is_absolute_windows_path(std::string_view path);

}  // namespace ovist_protocol::settings
