// The process table of /proc: every process with its image name (a Wine or Proton program's
// Windows name), its image path when readable, and its start time.
#pragma once

#include <filesystem>

#include "recorder/games/scan.h"

namespace ovist_recorder::games::platform {

class ProcProcessLister : public ProcessLister {
 public:
  explicit ProcProcessLister(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}
  std::vector<ProcessEntry> processes() override;

 private:
  std::filesystem::path root_;
};

}  // namespace ovist_recorder::games::platform
