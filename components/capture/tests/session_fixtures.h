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
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace ovist_capture::testing {

using ovist_runtime::testing::CapturedLog;
using ovist_runtime::testing::TempDir;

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
