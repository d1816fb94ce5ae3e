#include "recorder/packs/packs.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/log.h"

#ifndef HALVANE_SOURCE_PACKS_DIR
#error "the build gives the source checkout's packs folder"
#endif

namespace ovist_recorder::packs {
namespace fs = std::filesystem;

std::string PackError::display() const {
  if (const auto* load_error = std::get_if<ovist_events::pack::LoadError>(&kind)) return load_error->display();
  std::string dirs;
  for (const auto& dir : std::get<NotFound>(kind).searched) {
    if (!dirs.empty()) dirs += ", ";
    dirs += dir.string();
  }
  return fmt::format("no game packs found (looked for {} in {})", "games.toml", dirs);
}

fs::path source_checkout_dir() { return fs::path(HALVANE_SOURCE_PACKS_DIR); }

std::vector<fs::path> candidate_dirs(const fs::path& data_dir) {
  std::vector<fs::path> dirs{data_dir / "packs"};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) dirs.push_back(exe.parent_path() / "packs");
  dirs.push_back(source_checkout_dir());
  return dirs;
}

bool trusted_checkout_dir(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

bool holds_games_file(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "games.toml", ec);
}

}  // namespace

std::expected<fs::path, PackError> choose_packs_dir(const std::vector<fs::path>& candidates,
                                                    const fs::path& checkout_dir) {
  for (const auto& dir : candidates) {
    if (!holds_games_file(dir)) continue;
    if (dir == checkout_dir && !trusted_checkout_dir(dir)) {
      OVIST_LOG_WARN(kLogTarget, "source checkout packs folder passed over: not owned by this user or root, or writable by others",
                     {"dir", dir.string()});
      continue;
    }
    return dir;
  }
  return std::unexpected(PackError{PackError::NotFound{candidates}});
}

std::expected<fs::path, PackError> find_packs_dir(const config::DaemonConfig& config) {
  if (config.packs_dir) return *config.packs_dir;
  return choose_packs_dir(candidate_dirs(config.data_dir), source_checkout_dir());
}

std::expected<std::vector<ovist_events::pack::KnownGame>, PackError> load_catalog(const fs::path& dir) {
  auto report = ovist_events::pack::load::load_game_catalog(dir);
  if (!report) return std::unexpected(PackError{std::move(report.error())});
  for (const auto& failure : report->failures)
    OVIST_LOG_ERROR(kLogTarget, "game pack not loaded", {"error", failure.display()});
  std::size_t with_pack = 0;
  for (const auto& game : report->games)
    if (game.pack) ++with_pack;
  OVIST_LOG_INFO(kLogTarget, "game catalog loaded", {"dir", dir.string()}, {"games", report->games.size()},
                 {"packs", with_pack});
  return std::move(report->games);
}

std::vector<ovist_events::pack::KnownGame> load(const config::DaemonConfig& config) {
  auto dir = find_packs_dir(config);
  auto games = dir ? load_catalog(*dir) : std::unexpected(std::move(dir.error()));
  if (!games) {
    OVIST_LOG_ERROR(kLogTarget, "game detection and events are disabled", {"error", games.error().display()});
    return {};
  }
  return std::move(*games);
}

}  // namespace ovist_recorder::packs
