// A session folder with its segment index in a temporary folder, a small runtime, and waits on a
// capture's events with a deadline, for the simulated backend's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "recorder/media/backend.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::testing {

class SimulatedMediaTest : public ::testing::Test {
 protected:
  using SessionId = ovist_protocol::SessionId;
  using MediaTime = ovist_protocol::MediaTime;

  SimulatedMediaTest()
      : rt_(ovist_runtime::testing::small()),
        store_(std::make_shared<ovist_engine::store::FolderSegmentStore>(dir_.path() / "sessions")) {}

  // A new session's index under the temporary folder.
  std::shared_ptr<ovist_engine::index::SegmentIndex> new_index(
      std::optional<MediaTime> retention = std::nullopt) {
    auto index = ovist_engine::index::create_session(store_, SessionId::generate(), retention);
    EXPECT_TRUE(index.has_value());
    return index ? *index : nullptr;
  }

  template <class T>
  T run(ovist_runtime::Task<T> task) {
    return rt_.block_on(std::move(task));
  }

  // The next event, or none when the channel closed or nothing came within the deadline.
  static ovist_runtime::Task<std::optional<media::CaptureEvent>> next_event(
      ovist_runtime::mpsc::Receiver<media::CaptureEvent>& events) {
    auto won = co_await ovist_runtime::select(events.recv(), ovist_runtime::time::sleep(std::chrono::seconds(20)));
    if (won.index() == 0) co_return std::move(std::get<0>(won));
    ADD_FAILURE() << "no capture event within 20 s";
    co_return std::nullopt;
  }

  // Every event until the channel closes.
  static ovist_runtime::Task<std::vector<media::CaptureEvent>> drain(
      ovist_runtime::mpsc::Receiver<media::CaptureEvent>& events) {
    std::vector<media::CaptureEvent> out;
    for (;;) {
      auto event = co_await next_event(events);
      if (!event) break;
      out.push_back(std::move(*event));
    }
    co_return out;
  }

  TempDir dir_;
  ovist_runtime::Runtime rt_;
  std::shared_ptr<ovist_engine::store::FolderSegmentStore> store_;
};

}  // namespace ovist_recorder::testing
