// The packs folder at start-up: which folder it is, loading the game catalog from it, and the
// log lines of the outcome. Loading never stops the recorder: on any failure it runs with an
// empty catalog.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "events/pack/catalog.h"
#include "recorder/config/daemon_config.h"

namespace ovist_recorder::packs {

inline constexpr std::string_view kLogTarget = "ovist_recorder::packs";

struct PackError {
  struct NotFound {
    std::vector<std::filesystem::path> searched;
  };
  std::variant<ovist_events::pack::LoadError, NotFound> kind;
  // The loader's text, or "no game packs found (looked for games.toml in {}, {}, …)".
  std::string display() const;
};

// The candidates in search order: <data dir>/packs, the folder beside the executable, and the
// source checkout's packs folder.
std::vector<std::filesystem::path> candidate_dirs(const std::filesystem::path& data_dir);
// The packs folder of the source checkout this program was built from.
std::filesystem::path source_checkout_dir();
// Whether a folder may count as the source checkout's packs folder: owned by this user or
// root, and not writable by group or others.
bool trusted_checkout_dir(const std::filesystem::path& dir);

// The configured folder unchanged, else the first candidate holding a games.toml file; the
// source checkout's folder counts only when trusted.
std::expected<std::filesystem::path, PackError> find_packs_dir(const config::DaemonConfig& config);
std::expected<std::filesystem::path, PackError> choose_packs_dir(const std::vector<std::filesystem::path>& candidates,
                                                                 const std::filesystem::path& checkout_dir);

// Loads the catalog and logs every failed pack, then "game catalog loaded".
std::expected<std::vector<ovist_events::pack::KnownGame>, PackError> load_catalog(const std::filesystem::path& dir);

// Never fails: logs "game detection and events are disabled" and gives no games instead.
std::vector<ovist_events::pack::KnownGame> load(const config::DaemonConfig& config);

}  // namespace ovist_recorder::packs
