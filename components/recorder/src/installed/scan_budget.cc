/*
 * Holds one scan to fixed limits on entries taken, folder entries walked and icon bytes written.
 * The counters, the told flags and the cached results sit behind one mutex, so callers on
 * different threads draw on the same totals. Results are cached by file identity, so a folder or
 * file reached by two paths is one cache entry. The callbacks that do the slow work run with the
 * mutex released, and whichever result is stored first is the one later callers get.
 */
#include "recorder/installed/scan_budget.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "installed/log_target.h"
#include "recorder/installed/matching.h"
#include "runtime/log.h"

namespace ovist_recorder::installed {

// Uses stat, which follows links, so a link and its target give the same id. A path that cannot be
// looked up has no id.
std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool ScanBudget::take_entry() {
  std::lock_guard lock(m_);
  if (entries_ < kMaxScanEntries) {
    ++entries_;
    return true;
  }
  // The exchange returns the old flag, so the warning is logged on the first refusal and later
  // ones stay quiet.
  if (!std::exchange(told_entries_, true))
    OVIST_LOG_WARN(kTarget, "too many installed-game entries; the rest are left out", {"limit", kMaxScanEntries});
  return false;
}

// This is a snapshot and reserves nothing: two callers can see the same room before either reports
// through spent_walking. The subtraction cannot wrap, because spent_walking caps the count at the
// limit.
std::size_t ScanBudget::walk_room() const {
  std::lock_guard lock(m_);
  return kMaxScanWalkEntries - walked_;
}

void ScanBudget::spent_walking(std::size_t entries) {
  std::lock_guard lock(m_);
  walked_ = std::min(kMaxScanWalkEntries, walked_ + entries);
  if (walked_ == kMaxScanWalkEntries && !std::exchange(told_walk_, true))
    OVIST_LOG_WARN(kTarget, "install folders too large to walk; later games are listed without their executables",
                   {"limit", kMaxScanWalkEntries});
}

// Takes no lock itself, as both callers already hold the mutex. The folder is measured once; after
// that take_icon_write keeps the figure current. A folder that cannot be opened counts as 0 bytes,
// and links are not followed or counted.
std::uintmax_t ScanBudget::icon_folder_bytes() {
  if (folder_bytes_) return *folder_bytes_;
  std::uintmax_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(icons_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uintmax_t>(st.st_size);
  }
  folder_bytes_ = total;
  return total;
}

// Only answers the question. Another thread may spend the room afterwards, so take_icon_write
// makes the same test again before it counts anything.
bool ScanBudget::icon_write_fits(std::uintmax_t bytes, std::uintmax_t replaced) {
  std::lock_guard lock(m_);
  const std::uintmax_t folder = icon_folder_bytes();
  // The min keeps the unsigned subtraction from wrapping: with 100 bytes in the folder, 150
  // replaced and 30 new, the result is 30.
  const std::uintmax_t after = folder - std::min(folder, replaced) + bytes;
  return icon_written_ + bytes <= kMaxIconBytesPerScan && after <= kMaxIconFolderBytes;
}

bool ScanBudget::take_icon_write(std::uintmax_t bytes, std::uintmax_t replaced) {
  std::lock_guard lock(m_);
  const std::uintmax_t folder = icon_folder_bytes();
  const std::uintmax_t after = folder - std::min(folder, replaced) + bytes;
  if (icon_written_ + bytes > kMaxIconBytesPerScan || after > kMaxIconFolderBytes) {
    if (!std::exchange(told_icons_, true))
      OVIST_LOG_WARN(kTarget, "icon budget spent; later games keep the icons they had",
                     {"per_scan", kMaxIconBytesPerScan}, {"folder", kMaxIconFolderBytes});
    return false;
  }
  icon_written_ += bytes;
  folder_bytes_ = after;
  return true;
}

std::shared_ptr<const matching::FolderWalk> ScanBudget::walked(const FileId& folder,
                                                               const std::function<matching::FolderWalk()>& walk) {
  {
    std::lock_guard lock(m_);
    if (auto it = walks_.find(folder); it != walks_.end()) return it->second;
  }
  auto made = std::make_shared<const matching::FolderWalk>(walk());
  std::lock_guard lock(m_);
  // Another thread may have walked the same folder while the lock was released; its stored walk is
  // returned and this one is dropped.
  if (auto it = walks_.find(folder); it != walks_.end()) return it->second;
  // Past the cap a folder named again is walked again, within the walk budget.
  if (cached_candidates_ + made->candidates.size() <= kMaxCachedCandidates) {
    cached_candidates_ += made->candidates.size();
    walks_.emplace(folder, made);
  }
  return made;
}

// An empty result is cached too, so an executable that gave no icon is not tried again under this
// budget.
std::optional<MadeIcon> ScanBudget::icon(const FileId& exe, const std::function<std::optional<MadeIcon>()>& make) {
  {
    std::lock_guard lock(m_);
    if (auto it = icons_.find(exe); it != icons_.end()) return it->second;
  }
  auto made = make();
  std::lock_guard lock(m_);
  return icons_.try_emplace(exe, std::move(made)).first->second;
}

std::optional<MadeIcon> ScanBudget::image(const FileId& file, const std::function<std::optional<MadeIcon>()>& measure) {
  {
    std::lock_guard lock(m_);
    if (auto it = images_.find(file); it != images_.end()) return it->second;
  }
  auto made = measure();
  std::lock_guard lock(m_);
  return images_.try_emplace(file, std::move(made)).first->second;
}

}  // namespace ovist_recorder::installed
