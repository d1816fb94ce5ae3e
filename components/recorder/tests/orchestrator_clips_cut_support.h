// A fake capture for the clips tests: a real library session, a real segment index over a
// folder of placeholder segments, a capture control that notes its mutes, and the simulated
// backend's job runner. Segments are sealed by hand, so the range and budget arithmetic is
// exact.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "orchestrator_support.h"
#include "recorder/library/sessions.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/media/simulated/capture.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {

namespace st = ovist_protocol::status;
namespace jobs = ovist_protocol::jobs;

inline constexpr std::int64_t kSec = 1'000'000;

inline MediaTime secs(double s) { return MediaTime{static_cast<std::int64_t>(s * kSec)}; }

// Notes every mute change of the capture's tracks.
struct NotedControl final : media::CaptureControl {
  std::shared_ptr<std::vector<std::pair<std::string, bool>>> mutes =
      std::make_shared<std::vector<std::pair<std::string, bool>>>();
  void stop() override {}
  void set_track_mute(std::string_view track, bool muted) override { mutes->emplace_back(std::string(track), muted); }
  void set_track_volume(std::string_view, double) override {}
};

class FakeCaptureTest : public OrchestratorTest {
 protected:
  std::filesystem::path footage() { return data_dir() / "footage"; }

  // A state over the simulated backend; its capture settings use 2 s segments.
  void make_state() {
    state_ = loose_state([this](orch::OrchestratorDeps& deps) {
      deps.backend = std::make_shared<media::simulated::SimulatedBackend>(1000.0, &rt_.blocking());
    });
    state_->settings.capture.segment = secs(2);
    store_ = std::make_shared<ovist_engine::store::FolderSegmentStore>(footage() / "sessions");
  }

  // A session in the library with its index; the capture runs in the slot when `running`.
  SessionId begin_capture(bool running = true, std::optional<MediaTime> retention = std::nullopt) {
    if (!state_) make_state();
    const auto id = SessionId::generate();
    auto s = new_session(id);
    s.dir = (footage() / "sessions" / id.to_string()).string();
    ok(library::sessions::insert_session(lib(), s));
    auto index = ovist_engine::index::create_session(store_, id, retention);
    EXPECT_TRUE(index.has_value());
    auto record = std::make_unique<orch::capture::CaptureRecord>();
    record->session_id = id;
    record->full_session = true;
    record->index = *index;
    auto control = std::make_unique<NotedControl>();
    mutes_ = control->mutes;
    record->control = std::move(control);
    indexes_[id] = *index;
    next_seq_[id] = 0;
    if (running) state_->capture = orch::capture::slots::Running{std::move(record)};
    else state_->captures.emplace(id, std::move(record));
    return id;
  }

  orch::capture::CaptureRecord& record() { return *std::get<orch::capture::slots::Running>(state_->capture).record; }

  // Seals the next segment [start, end] of the session, records it in the library and runs the
  // sealed-segment hook, as the capture orchestration does.
  void seal(const SessionId& id, MediaTime start, MediaTime end) {
    auto& index = indexes_.at(id);
    const SegmentSeq seq{next_seq_[id]++};
    const MediaTime duration{end.value - start.value};
    const auto bytes = media::simulated::segment_bytes(id, seq, start, duration, 1000);
    const auto path = store_->path(ovist_engine::SegmentKey{id, seq});
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const pl::SegmentInfo info{id, seq, start, duration, Bytes{bytes.size()}};
    auto sealed = index->seal(info);
    ASSERT_TRUE(sealed.has_value());
    ok(library::sessions::insert_segment(lib(), info, path));
    wait(orch::clips::start_cut_when_recorded(*state_, id));
  }
  // Segments of 2 s from `from` up to `to`.
  void seal_span(const SessionId& id, MediaTime from, MediaTime to) {
    for (auto t = from; t.value < to.value;) {
      const MediaTime end{std::min(t.value + 2 * kSec, to.value)};
      seal(id, t, end);
      t = end;
    }
  }

  // Handles the state's messages until `done` holds or no message came for a while.
  template <class F>
  bool pump_until(F&& done) {
    while (!done()) {
      auto m = next_message(std::chrono::seconds(10));
      if (!m) return false;
      wait(orch::handle_message(*state_, std::move(*m)));
    }
    return true;
  }

  std::unique_ptr<orch::Orchestrator> state_;
  std::shared_ptr<ovist_engine::store::FolderSegmentStore> store_;
  std::map<SessionId, std::shared_ptr<ovist_engine::index::SegmentIndex>> indexes_;
  std::map<SessionId, std::uint32_t> next_seq_;
  std::shared_ptr<std::vector<std::pair<std::string, bool>>> mutes_;
};

// Every event waiting on the subscription.
inline std::vector<st::DaemonEvent> drain(events::EventSubscription& sub) {
  std::vector<st::DaemonEvent> out;
  while (auto e = sub.try_next()) out.push_back(std::move(*e));
  return out;
}

}  // namespace ovist_recorder::testing
