// The process table of a simulated recorder run with --sim-game: the one pretended game process.
#pragma once

#include "recorder/games/scan.h"
#include "recorder/run_start.h"

namespace ovist_recorder::main {

class PretendLister final : public games::ProcessLister {
 public:
  explicit PretendLister(PretendProcess process) : process_(std::move(process)) {}
  std::vector<games::ProcessEntry> processes() override {
    return {games::ProcessEntry{process_.exe, std::nullopt, 0, process_.pid, std::nullopt}};
  }

 private:
  PretendProcess process_;
};

}  // namespace ovist_recorder::main
