// The settings every PC of the account shares (scope "account").
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/settings/corvane_id.h"
#include "protocol/settings/fullscreen_games.h"
#include "protocol/settings/game_settings.h"
#include "protocol/settings/privacy_settings.h"
#include "protocol/settings/sharing_settings.h"
#include "protocol/settings/storage_settings.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Gathers the account-wide settings into one record and pairs each member with its JSON key in
// fields(), the table its RecordCodec is built for. The parts keep their own tables, so a key
// inside one of them is changed in that part's type.
struct AccountSettings {
  std::vector<GameSettings> games;
  SharingSettings sharing;
  PrivacySettings privacy;
  StorageRules storage;
  FullscreenGames fullscreen;
  std::optional<CorvaneId> corvane_id;

  static constexpr std::string_view kJsonName = "AccountSettings";
  static constexpr auto fields() {
    using S = AccountSettings;
    // Only fullscreen and corvaneId carry a fallback here. A defaulted fullscreen has enabled true
    // and an empty never list.
    return json::fields(json::field("games", &S::games), json::field("sharing", &S::sharing),
                        json::field("privacy", &S::privacy), json::field("storage", &S::storage),
                        json::field("fullscreen", &S::fullscreen).defaulted_to([] { return FullscreenGames{}; }),
                        json::field("corvaneId", &S::corvane_id).defaulted().omit_if_none());
  }
  // Order counts in games: the same entries in another sequence compare unequal.
  bool operator==(const AccountSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::AccountSettings>;
}  // namespace ovist_protocol::json
