// A game the recorder knows to be on this PC: from a launcher, added by the user, or remembered
// after it ran full-screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::games {

enum class IconSource { steam_library, exe };
constexpr auto json_enum_names(IconSource) { return json::EnumNames<2>{"IconSource", {"steamLibrary", "exe"}}; }

enum class Launcher { steam, epic, riot, gog, ubisoft, battle_net, ea, added, fullscreen };
constexpr auto json_enum_names(Launcher) {
  return json::EnumNames<9>{"Launcher",
                            {"steam", "epic", "riot", "gog", "ubisoft", "battleNet", "ea", "added", "fullscreen"}};
}

// The icon held for a game; `size` is the smaller edge of the image in pixels.
struct InstalledIcon {
  IconSource source = IconSource::exe;
  std::uint32_t size = 0;

  static constexpr std::string_view kJsonName = "InstalledIcon";
  static constexpr auto fields() {
    return json::fields(json::field("source", &InstalledIcon::source), json::field("size", &InstalledIcon::size));
  }
  bool operator==(const InstalledIcon&) const = default;
};

struct InstalledGame {
  GameId game;
  bool catalogued = false;  // matched to a game of the catalog
  bool events = false;      // game events can be recognised for it
  std::string name;
  Launcher launcher = Launcher::added;
  std::string install_path;
  std::optional<std::string> exe;  // full path of the executable
  std::optional<InstalledIcon> icon;

  static constexpr std::string_view kJsonName = "InstalledGame";
  static constexpr auto fields() {
    using S = InstalledGame;
    return json::fields(json::field("game", &S::game), json::field("catalogued", &S::catalogued),
                        json::field("events", &S::events), json::field("name", &S::name),
                        json::field("launcher", &S::launcher), json::field("installPath", &S::install_path),
                        json::field("exe", &S::exe), json::field("icon", &S::icon));
  }
  bool operator==(const InstalledGame&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::InstalledIcon>;
extern template struct RecordCodec<games::InstalledGame>;
}  // namespace ovist_protocol::json
