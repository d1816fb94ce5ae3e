// Log lines written while a test runs (info and above unless a filter is given), without colour.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace ovist_runtime::testing {

class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter = "info") {
    auto sink = state_;
    ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
        ovist_runtime::log::Filter::parse(filter).value(),
        [sink](std::string_view line) {
          std::lock_guard lock(sink->m);
          sink->lines.emplace_back(line);
        },
        false));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->m);
    return state_->lines;
  }
  // The lines that contain `text`.
  std::vector<std::string> with(std::string_view text) const { return matching({text}); }
  // The lines holding every one of the given parts.
  std::vector<std::string> matching(std::initializer_list<std::string_view> parts) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return l.find(p) != std::string::npos; }))
        out.push_back(l);
    return out;
  }

 private:
  struct State {
    std::mutex m;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ovist_runtime::testing
