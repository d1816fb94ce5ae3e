// What one installed-games scan may spend, and what it reads only once. Launcher files name
// games, folders and executables, and a file may name one of them many times, under many
// spellings: every reader of such an entry asks here, so that each folder is walked and each
// program's icon made once a scan (keyed by the file's identity, whatever the spelling), and the
// scan as a whole stops at its budgets of entries resolved, folder entries walked and icon bytes
// written. Shared by the scan threads of the sources started together; any thread.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/icon/exe_icon.h"

namespace ovist_recorder::installed {

// Launcher entries one scan resolves; the rest are logged and left out.
inline constexpr std::size_t kMaxScanEntries = 50'000;
// Folder entries one scan's executable walks examine in all (each walk also stops at its own 20,000).
inline constexpr std::size_t kMaxScanWalkEntries = 2'000'000;
// Executable candidates the scan keeps for folders named again.
inline constexpr std::size_t kMaxCachedCandidates = 200'000;
// Icon bytes one scan writes, and what the icons folder holds at most.
inline constexpr std::uintmax_t kMaxIconBytesPerScan = std::uintmax_t{64} << 20;
inline constexpr std::uintmax_t kMaxIconFolderBytes = std::uintmax_t{256} << 20;

// A file or folder whatever path names it: its device and inode, links followed.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

namespace matching {
struct FolderWalk;
}

// The icon made for one executable this scan: its size and the file that holds it.
struct MadeIcon {
  std::uint32_t width = 0, height = 0;
  std::filesystem::path file;
};

class ScanBudget {
 public:
  explicit ScanBudget(std::filesystem::path icons_dir) : icons_dir_(std::move(icons_dir)) {}

  // One more entry to resolve; false past kMaxScanEntries (logged once).
  bool take_entry();
  // Folder entries a walk may still examine, and what it examined.
  std::size_t walk_room() const;
  void spent_walking(std::size_t entries);
  // Whether `bytes` may be written to the icons folder in place of a file of `replaced` bytes;
  // when so they are counted. Past a budget, logged once.
  bool take_icon_write(std::uintmax_t bytes, std::uintmax_t replaced);
  // Whether such a write would fit, counting nothing: an icon is checked only when it may be kept.
  bool icon_write_fits(std::uintmax_t bytes, std::uintmax_t replaced);

  // The walk of a folder, made once a scan by `walk` (paths relative to the folder).
  std::shared_ptr<const matching::FolderWalk> walked(const FileId& folder,
                                                     const std::function<matching::FolderWalk()>& walk);
  // The icon made for an executable this scan, or none; `make` runs once per executable.
  std::optional<MadeIcon> icon(const FileId& exe, const std::function<std::optional<MadeIcon>()>& make);
  // The size of a launcher's image, read once a scan.
  std::optional<MadeIcon> image(const FileId& file, const std::function<std::optional<MadeIcon>()>& measure);
  // The desktop entries, read once a scan; `f` runs under the lock.
  template <class F>
  auto with_shell(F f) {
    std::lock_guard lock(shell_m_);
    return f(shell_);
  }

 private:
  std::uintmax_t icon_folder_bytes();  // m_ held

  std::filesystem::path icons_dir_;
  mutable std::mutex m_;
  std::size_t entries_ = 0;
  std::size_t walked_ = 0;
  std::uintmax_t icon_written_ = 0;
  std::optional<std::uintmax_t> folder_bytes_;
  bool told_entries_ = false, told_walk_ = false, told_icons_ = false;
  std::map<FileId, std::shared_ptr<const matching::FolderWalk>> walks_;
  std::size_t cached_candidates_ = 0;
  std::map<FileId, std::optional<MadeIcon>> icons_;
  std::map<FileId, std::optional<MadeIcon>> images_;
  std::mutex shell_m_;
  ovist_input::icon::ShellIcons shell_;
};

}  // namespace ovist_recorder::installed
