// Log lines written while a test runs, captured from the process logger.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace ovist_recorder::testing {

// Its own inline namespace: the other test-support headers hold log captures of the same name.
inline namespace presence_log {
struct CapturedLog {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  explicit CapturedLog(std::string_view filter = "info") {
    auto sink = lines;
    ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
        ovist_runtime::log::Filter::parse(filter).value(), [sink](std::string_view line) { sink->emplace_back(line); },
        false));
  }
  // The lines that contain `text`.
  std::vector<std::string> with(std::string_view text) const {
    std::vector<std::string> out;
    std::copy_if(lines->begin(), lines->end(), std::back_inserter(out),
                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return out;
  }
};
}  // namespace presence_log

}  // namespace ovist_recorder::testing
