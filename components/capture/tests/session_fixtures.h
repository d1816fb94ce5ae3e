// Shared pieces of the capture session, graph and bus tests: a temporary folder, the log lines a
// case wrote, and a segment index over a folder store whose next sequence number is chosen.
#pragma once

#include <gst/gst.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "runtime/log.h"

namespace ovist_capture::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("capture-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Log lines written while it lives (debug and above), without colour.
class CapturedLog {
 public:
  CapturedLog() {
    auto sink = state_;
    ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
        ovist_runtime::log::Filter::parse("debug").value(),
        [sink](std::string_view line) {
          std::lock_guard lock(sink->m);
          sink->lines.emplace_back(line);
        },
        false));
  }
  std::vector<std::string> with(std::string_view text) const {
    std::lock_guard lock(state_->m);
    std::vector<std::string> out;
    for (const auto& l : state_->lines)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  struct State {
    std::mutex m;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline const ovist_protocol::SessionId& test_session() {
  static const auto id = ovist_protocol::SessionId::parse("0190c3de-0000-7000-8000-0000000000aa").value();
  return id;
}

// An in-memory index of `test_session()` over `store` whose next segment is `next_seq`.
inline std::shared_ptr<ovist_engine::index::SegmentIndex> index_at(
    std::shared_ptr<ovist_engine::store::SegmentStore> store, std::uint32_t next_seq,
    std::optional<ovist_protocol::MediaTime> retention = std::nullopt) {
  ovist_engine::index::IndexState state;
  state.session_id = test_session();
  state.next_seq = ovist_protocol::SegmentSeq{next_seq};
  return ovist_engine::index::SegmentIndex::new_shared(std::move(state), std::move(store), retention);
}

inline void init_gstreamer() { gst_init(nullptr, nullptr); }

}  // namespace ovist_capture::testing
