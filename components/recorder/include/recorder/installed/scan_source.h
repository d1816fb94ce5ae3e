// One launcher source of the installed-games scan: its display name (log fields), the name of
// its scan thread (at most 15 bytes) and the scan, which reads the launcher's own files and never
// fails. Runs on its own thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recorder/installed/matching.h"

namespace ovist_recorder::installed {

class ScanSource {
 public:
  virtual ~ScanSource() = default;
  virtual std::string name() const = 0;
  virtual std::string thread_name() const = 0;
  virtual std::vector<LauncherEntry> scan() const = 0;
};

// "Steam", "Epic Games", "Riot Client" and "registry launchers", in that order, over $HOME,
// the XDG folders and the Wine prefix.
std::vector<std::shared_ptr<const ScanSource>> launcher_sources();

}  // namespace ovist_recorder::installed
