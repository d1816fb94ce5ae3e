/*
 * Presents the launchers as four scan sources behind one interface, with a stored kind choosing
 * the names and the scan to run. Each scan looks up its own root or Wine prefix when it is called
 * and passes the paths on to that launcher's parser. The sources hold nothing but their kind, so a
 * scan leaves no state behind for the next one.
 */
#include "recorder/installed/scan_source.h"

#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/steam.h"
#include "recorder/installed/sources/wine.h"

namespace ovist_recorder::installed {
namespace {

enum class Kind { steam, epic, riot, registry };

class LauncherSource final : public ScanSource {
 public:
  explicit LauncherSource(Kind kind) : kind_(kind) {}
  std::string name() const override {
    switch (kind_) {
      case Kind::steam: return "Steam";
      case Kind::epic: return "Epic Games";
      case Kind::riot: return "Riot Client";
      case Kind::registry: return "registry launchers";
    }
    return {};
  }
  // Linux allows a thread name 15 characters; the longest here, games-registry, has 14.
  std::string thread_name() const override {
    switch (kind_) {
      case Kind::steam: return "games-steam";
      case Kind::epic: return "games-epic";
      case Kind::riot: return "games-riot";
      case Kind::registry: return "games-registry";
    }
    return {};
  }
  std::vector<LauncherEntry> scan() const override {
    switch (kind_) {
      case Kind::steam: {
        auto root = steam::find_steam();
        // Without a Steam root there is nothing to read, which gives an empty list and not an
        // error.
        return root ? steam::scan(*root) : std::vector<LauncherEntry>{};
      }
      case Kind::epic: {
        const auto prefix = wine::find_prefix();
        std::vector<LauncherEntry> out;
        if (prefix) out = epic::scan(wine::program_data(*prefix) / "Epic/EpicGamesLauncher/Data/Manifests", prefix);
        // Legendary's lists live in the user's config folder, so they are read even when there is
        // no Wine prefix.
        auto legendary = epic::scan_legendary(config_home());
        out.insert(out.end(), legendary.begin(), legendary.end());
        return out;
      }
      case Kind::riot: {
        const auto prefix = wine::find_prefix();
        if (!prefix) return {};
        return riot::scan(wine::program_data(*prefix) / "Riot Games", prefix);
      }
      case Kind::registry: {
        const auto prefix = wine::find_prefix();
        // Without a prefix an empty registry is passed on, since registry_games also reads
        // Heroic's list from the config folder.
        const auto reg = prefix ? registry::Registry::of_prefix(*prefix) : registry::Registry{};
        return registry_games(reg, prefix, config_home());
      }
    }
    return {};
  }

 private:
  Kind kind_;
};

}  // namespace

std::vector<std::shared_ptr<const ScanSource>> launcher_sources() {
  return {std::make_shared<LauncherSource>(Kind::steam), std::make_shared<LauncherSource>(Kind::epic),
          std::make_shared<LauncherSource>(Kind::riot), std::make_shared<LauncherSource>(Kind::registry)};
}

}  // namespace ovist_recorder::installed
