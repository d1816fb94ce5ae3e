// Launcher entries to installed games: the non-game filter, the executables under an install
// folder, the catalog match, the executable choice, local game ids and the path key. Runs on
// the scan threads and the blocking pool; pure apart from the folder walk and the icon cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/pack/catalog.h"
#include "protocol/games/installed_game.h"
#include "protocol/games/resolved.h"
#include "recorder/installed/probe.h"
#include "recorder/installed/scan_budget.h"

namespace ovist_recorder::installed {

using ovist_protocol::games::Launcher;

// One game as a launcher reports it.
struct LauncherEntry {
  std::string key;
  std::string name;
  std::filesystem::path install_dir;
  std::optional<std::filesystem::path> exe;
  std::optional<std::filesystem::path> icon;
  std::optional<std::uint32_t> steam_app;
  Launcher launcher = Launcher::steam;
  bool operator==(const LauncherEntry&) const = default;
};

}  // namespace ovist_recorder::installed

namespace ovist_recorder::installed::matching {

struct ExeCandidate {
  std::filesystem::path path;
  unsigned depth = 0;
  std::uint64_t size = 0;
  bool operator==(const ExeCandidate&) const = default;
};

struct CatalogMatch {
  const ovist_events::pack::KnownGame* game = nullptr;
  std::optional<std::filesystem::path> exe;
};

inline constexpr std::size_t kMaxWalkEntries = 20000;
inline constexpr unsigned kMaxWalkDepth = 4;
// Candidates one walk keeps, the shallowest first.
inline constexpr std::size_t kMaxExeCandidates = 1000;

// One walk of an install folder with what every entry naming the folder asks of its candidates:
// paths relative to the folder, each candidate's catalog game (or none), whether it is a helper,
// and its stem as compact_key gives it.
struct FolderWalk {
  std::vector<ExeCandidate> candidates;
  std::vector<const ovist_events::pack::KnownGame*> games;
  std::vector<bool> helpers;
  std::vector<std::string> stem_keys;
  std::size_t examined = 0;  // folder entries looked at
};

bool is_non_game(const LauncherEntry& entry);
bool is_helper_exe(std::string_view file_name);
// Breadth-first, links neither followed nor taken; folders to depth 4; at most 20000 entries
// (`room` when fewer) and 1000 candidates. A candidate is a name ending in ".exe", or an
// executable ELF file whose name holds no ".so".
FolderWalk walk_folder(const ovist_events::pack::GameCatalog& catalog, const std::filesystem::path& install_dir,
                       std::size_t room = kMaxWalkEntries);
// The walk of candidates found elsewhere, their paths as given.
FolderWalk walk_of(const ovist_events::pack::GameCatalog& catalog, std::vector<ExeCandidate> candidates);
// The catalog game listing the path's file name (a native name also with ".exe" appended).
std::optional<CatalogMatch> match_exe(const ovist_events::pack::GameCatalog& catalog,
                                      const std::filesystem::path& path);
// The entry's executable when neither the catalog nor the launcher names one, from a walk whose
// candidates lie under `dir`: the shallowest non-helper whose stem fits the entry's name or
// folder, else the largest non-helper of the shallowest depth.
std::optional<std::filesystem::path> pick_walk(const LauncherEntry& entry, const FolderWalk& walk,
                                               const std::filesystem::path& dir);
std::string compact_key(std::string_view text);
// "<prefix>-<slug>": ASCII letters lower-cased, digits kept, other runs one "-", 60 at most.
std::string local_game_id(Launcher launcher, std::string_view text);
std::string_view id_prefix(Launcher launcher);
// The text two paths are compared by: a Windows path of a peer (a drive letter, a share) with
// "/" made "\" and full Unicode lower-casing, as Windows compares them; a path of this machine as
// it stands.
std::string path_key(std::string_view path);
// The separator of the components of a path key: "\" in a Windows one, "/" in one of this machine.
char path_key_separator(std::string_view key);

// Within a scan (a budget given), each folder is walked once and each executable's icon made
// once, whatever entries name them.
std::optional<ovist_protocol::games::Resolved> resolve(const LauncherEntry& entry,
                                                       const ovist_events::pack::GameCatalog& catalog,
                                                       const ProgramProbe& probe,
                                                       const std::filesystem::path& icons_dir,
                                                       ScanBudget* budget = nullptr);

}  // namespace ovist_recorder::installed::matching
