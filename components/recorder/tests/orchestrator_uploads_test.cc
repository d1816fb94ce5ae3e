// What of this PC's footage the orchestrator queues for the cloud, what it deletes once the
// cloud holds it, and what the upload worker's notices do: over a real library and the state
// record, with the cloud side's handle linked or not.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <limits>

#include "engine/derivatives/peaks.h"
#include "engine/index.h"
#include "engine/store.h"
#include "orchestrator_state_support.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/uploads.h"
#include "orchestrator_seams.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace uploads = orch::uploads;
using Notice = orch::messages::UploadNotice;
constexpr std::int64_t kSecondUs = 1'000'000;

class OrchestratorUploads : public StateTest {
 protected:
  // A ready clip with a file, not queued.
  pl::Clip ready_clip(bool starred) {
    auto c = make_clip(add_session());
    c.starred = starred;
    ok(library::clips::insert_clip(lib(), c));
    ok(library::clips::set_clip_file(lib(), c.id, data_dir() / (c.id.to_string() + ".mp4")));
    return c;
  }
  std::string queued_clips() { return one("SELECT COUNT(*) FROM upload_clips"); }
  // Whether the worker's wake-up holds a permit now (taking it).
  bool woken() {
    auto& wake = state().cloud_link->uploads()->wake_notification();
    return wait([](ovist_runtime::sync::Notify& n) -> ovist_runtime::Task<bool> {
      auto first = co_await ovist_runtime::select(n.notified(), ovist_runtime::time::sleep(std::chrono::milliseconds(20)));
      co_return first.index() == 0;
    }(wake));
  }
  void settings(bool sync, bool stream, bool upload_starred) {
    state().pc_settings.sync_clip_list = sync;
    state().pc_settings.cloud.stream_sessions = stream;
    state().account_settings.storage.upload_starred = upload_starred;
  }
};

TEST_F(OrchestratorUploads, AClipIsQueuedOnlyAsTheSettingsSay) {
  struct Case {
    bool linked, sync, stream, upload_starred, starred;
    bool queued;
  };
  const Case cases[] = {
      {false, true, true, true, true, false},   // no link: the library is not asked
      {true, false, true, true, true, false},   // syncClipList off
      {true, true, false, true, false, false},  // not starred, sessions not streamed
      {true, true, false, false, true, false},  // starred, but starred clips do not go up
      {true, true, false, true, true, true},
      {true, true, true, false, false, true},   // sessions stream: every clip
  };
  for (const auto& k : cases) {
    cloud(k.linked);
    settings(k.sync, k.stream, k.upload_starred);
    (void)woken();
    ASSERT_EQ(RawDb(db_path()).exec("DELETE FROM upload_clips"), "");
    const auto c = ready_clip(k.starred);
    wait(uploads::queue_clip(state(), state(), c));
    EXPECT_EQ(queued_clips(), k.queued ? "1" : "0") << k.linked << k.sync << k.stream << k.upload_starred << k.starred;
    EXPECT_EQ(woken(), k.queued);
  }
}

TEST_F(OrchestratorUploads, StarringAClipQueuesItOnceAndWakesTheWorkerOnce) {
  cloud(true);
  settings(true, false, true);
  (void)woken();
  const auto c = ready_clip(false);
  for (int i = 0; i < 2; ++i) {
    pl::ClipPatch patch;
    patch.starred = true;
    (void)answered(api::Command(cmd::UpdateClip{c.id, patch}));
  }
  EXPECT_EQ(queued_clips(), "1");
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());
}

// A session recorded under <data>/Library, with its derivative folder.
class QueuedSession : public OrchestratorUploads {
 protected:
  SessionId recorded(std::uint32_t segments) {
    auto n = new_session(SessionId::generate());
    n.dir = data_dir() / "Library" / "sessions" / n.id.to_string();
    ok(library::sessions::insert_session(lib(), n));
    for (std::uint32_t seq = 0; seq < segments; ++seq)
      ok(library::sessions::insert_segment(
          lib(), pl::SegmentInfo{n.id, SegmentSeq{seq}, MediaTime{seq * 2 * kSecondUs}, MediaTime{2 * kSecondUs}, Bytes{7}},
          n.dir / fmt::format("{:08}.mp4", seq)));
    return n.id;
  }
  fs::path folder(const SessionId& s) { return derivatives::session_folder(data_dir() / "Library", s); }
  void strip(const SessionId& s, std::uint32_t seq) {
    fs::create_directories(folder(s) / "filmstrip");
    std::ofstream(folder(s) / "filmstrip" / fmt::format("{:08}.json", seq)) << "{}";
  }
  // A level-100 peaks file of one track reaching `seconds`.
  void peaks(const SessionId& s, std::uint32_t track, std::size_t seconds) {
    namespace peaks = ovist_engine::derivatives::peaks;
    fs::create_directories(folder(s) / "peaks");
    peaks::LevelPeaks level{std::vector<peaks::PeakPair>(seconds * 100, peaks::PeakPair{-1, 1}), 0, 48'000, 480};
    put(folder(s) / "peaks" / fmt::format("{}-100.dat", track), peaks::header_bytes(level, ovist_protocol::jobs::PeakBits::eight));
  }
  std::string queued(const SessionId& s, const std::string& what) {
    return one("SELECT " + what + " FROM upload_sessions WHERE session_id = '" + s.to_string() + "'");
  }
  std::string strips(const SessionId& s) {
    return one("SELECT COALESCE(GROUP_CONCAT(seq, ' '), '-') FROM (SELECT seq FROM upload_strips WHERE session_id = '" +
               s.to_string() + "' ORDER BY seq)");
  }
};

TEST_F(QueuedSession, TheStripsAndPeaksMadeBeforeStreamingAreQueuedWithIt) {
  cloud(true);
  settings(true, true, false);
  const auto s = recorded(3);
  strip(s, 0);
  strip(s, 1);
  std::ofstream(folder(s) / "filmstrip" / "notes.json") << "{}";
  peaks(s, 1, 4);
  peaks(s, 2, 3);
  run_capture(s, true);
  (void)woken();
  wait(uploads::queue_session(state(), state(), state()));
  EXPECT_EQ(one("SELECT COUNT(*) FROM upload_segments WHERE session_id = '" + s.to_string() + "'"), "3");
  EXPECT_EQ(strips(s), "0 1");
  // As far as every track's peaks reach.
  EXPECT_EQ(queued(s, "peaks_made_until"), "3000000");
  EXPECT_TRUE(woken());

  // Queued again (a later settings change): the strips made since join, nothing is doubled and
  // the peaks reach never goes back.
  strip(s, 2);
  ok(library::derivative_uploads::set_peaks_made_until(lib(), s, MediaTime{5 * kSecondUs}));
  wait(uploads::queue_session(state(), state(), state()));
  EXPECT_EQ(strips(s), "0 1 2");
  EXPECT_EQ(queued(s, "peaks_made_until"), "5000000");
  EXPECT_TRUE(woken());
}

TEST_F(QueuedSession, WithoutDerivativesTheSessionIsStillQueuedAndOnlyAsTheSettingsSay) {
  cloud(true);
  settings(true, true, false);
  const auto s = recorded(2);
  run_capture(s, true);
  (void)woken();
  wait(uploads::queue_session(state(), state(), state()));
  EXPECT_EQ(queued(s, "COUNT(*)"), "1");
  EXPECT_EQ(strips(s), "-");
  EXPECT_EQ(queued(s, "COALESCE(peaks_made_until, '-')"), "-");
  EXPECT_TRUE(woken());

  // Only the buffer, sessions not streamed, or no link: nothing is queued and nobody is woken.
  struct Case {
    bool full, stream, linked;
  };
  for (const auto& k : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    const auto other = recorded(1);
    strip(other, 0);
    run_capture(other, k.full);
    settings(true, k.stream, false);
    cloud(k.linked);
    (void)woken();
    wait(uploads::queue_session(state(), state(), state()));
    EXPECT_EQ(queued(other, "COUNT(*)"), "0") << k.full << k.stream << k.linked;
    EXPECT_EQ(strips(other), "-");
    EXPECT_FALSE(woken());
  }
}

class HeldSegments : public OrchestratorUploads {
 protected:
  // An ended, streamed session with segments 1 to 4 (2 s each, from 2 s) whose files exist.
  SessionId streamed_session() {
    const auto s = add_session();
    for (std::uint32_t seq = 1; seq <= 4; ++seq) {
      const auto file = data_dir() / (s.to_string() + "-" + std::to_string(seq) + ".mp4");
      std::ofstream(file) << "segment";
      files_.push_back(file);
      ok(library::sessions::insert_segment(
          lib(), pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{seq * 2 * kSecondUs}, MediaTime{2 * kSecondUs}, Bytes{7}},
          file));
    }
    ok(library::uploads::queue_session(lib(), s, UnixMillis{1}, MediaTime{2 * kSecondUs}));
    ok(library::uploads::end_session_upload(lib(), s, UnixMillis{9}, MediaTime{12 * kSecondUs}));
    return s;
  }
  void confirm(const SessionId& s, std::uint32_t seq) {
    ok(library::uploads::ack_segments(lib(), s, std::nullopt, {SegmentSeq{seq}}, UnixMillis{5}, SegmentSeq{seq}));
  }
  std::vector<fs::path> files_;
  ovist_runtime::testing::CapturedLog log_{"info"};
};

TEST_F(HeldSegments, OnlyTheLeadingRunTheCloudConfirmedGoes) {
  cloud(true);
  settings(true, true, false);
  state().pc_settings.disk.memory_only = true;
  state().settings.capture.buffer = MediaTime{2 * kSecondUs};
  const auto s = streamed_session();
  confirm(s, 1);
  confirm(s, 2);
  confirm(s, 4);
  (void)published();
  // The worker's notice that the cloud took the session's end.
  wait(uploads::on_upload_notice(state(), Notice{Notice::SessionUploaded{s}}));
  EXPECT_FALSE(fs::exists(files_[0]));
  EXPECT_FALSE(fs::exists(files_[1]));
  EXPECT_TRUE(fs::exists(files_[2]));
  EXPECT_TRUE(fs::exists(files_[3]));
  EXPECT_EQ(one("SELECT GROUP_CONCAT(seq) FROM segments WHERE dropped_at IS NOT NULL ORDER BY seq"), "1,2");
  EXPECT_EQ(log_.matching({"deleted segments the cloud holds", s.to_string()}).size(), 1u);
  // The session as the notice found it, then as the drop left it.
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"sessionUpdated", "sessionUpdated"}));

  // Segment 3 acknowledged by the cloud's status alone keeps 3 and 4; confirmed by its own
  // reply, both go (4 ends at 10 s, the edge of the 2 s kept at the end).
  ok(library::uploads::ack_segments(lib(), s, SegmentSeq{3}, {}, UnixMillis{6}));
  wait(uploads::drop_cloud_held_segments(state()));
  EXPECT_TRUE(fs::exists(files_[2]));
  confirm(s, 3);
  wait(uploads::drop_cloud_held_segments(state()));
  EXPECT_FALSE(fs::exists(files_[2]));
  EXPECT_FALSE(fs::exists(files_[3]));
}

TEST_F(HeldSegments, SessionsInUseAndOtherSettingsKeepEverything) {
  cloud(true);
  settings(true, true, false);
  state().settings.capture.buffer = MediaTime{0};
  const auto s = streamed_session();
  for (std::uint32_t seq = 1; seq <= 4; ++seq) confirm(s, seq);
  // memoryOnly off.
  wait(uploads::drop_cloud_held_segments(state()));
  EXPECT_TRUE(fs::exists(files_[0]));
  // The session being captured.
  state().pc_settings.disk.memory_only = true;
  run_capture(s, true);
  wait(uploads::drop_cloud_held_segments(state()));
  EXPECT_TRUE(fs::exists(files_[0]));
  state().capture = orch::capture::slots::Idle{};
  wait(uploads::drop_cloud_held_segments(state()));
  EXPECT_FALSE(fs::exists(files_[0]));
}

TEST_F(OrchestratorUploads, AcknowledgementsMoveTheUploadPin) {
  cloud(true);
  const auto s = add_session();
  ovist_engine::index::IndexState is;
  is.session_id = s;
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data_dir() / "segments");
  // The buffer keeps 2 s; the pin keeps everything the cloud lacks.
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, MediaTime{2 * kSecondUs});
  auto record = std::make_unique<orch::capture::CaptureRecord>();
  record->session_id = s;
  record->full_session = true;
  record->index = index;
  record->pin.emplace(index->lease(MediaTime{0}, MediaTime{std::numeric_limits<std::int64_t>::max()}));
  state().capture = orch::capture::slots::Running{std::move(record)};
  const auto seal = [&](std::uint32_t seq) {
    auto sealed = index->seal(pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{seq * 2 * kSecondUs}, MediaTime{2 * kSecondUs}, Bytes{1}});
    EXPECT_TRUE(sealed.has_value());
    std::vector<std::uint32_t> out;
    if (sealed)
      for (const auto& e : sealed->evicted) out.push_back(e.seq.value);
    return out;
  };
  for (std::uint32_t seq = 0; seq < 4; ++seq) EXPECT_TRUE(seal(seq).empty());
  // The cloud holds 0 and 1: the footage from 4 s on stays.
  wait(uploads::on_upload_notice(state(), Notice{Notice::SegmentsAcked{s, MediaTime{4 * kSecondUs}, MediaTime{4 * kSecondUs}, false}}));
  EXPECT_EQ(seal(4), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(index->lease_count(), 1u);
  // Nothing pending: from the end of what the cloud holds.
  wait(uploads::on_upload_notice(state(), Notice{Notice::SegmentsAcked{s, std::nullopt, MediaTime{8 * kSecondUs}, false}}));
  EXPECT_EQ(seal(5), (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(OrchestratorUploads, AnUploadedClipIsPublishedWithItsCloudCopy) {
  cloud(true);
  const auto c = ready_clip(false);
  (void)published();
  wait(uploads::on_upload_notice(state(), Notice{Notice::ClipUploaded{c.id, Bytes{7}, "ab"}}));
  const auto events = published();
  ASSERT_EQ(tags(events), (std::vector<std::string>{"clipUpdated"}));
  // A clip gone meanwhile publishes nothing.
  wait(uploads::on_upload_notice(state(), Notice{Notice::ClipUploaded{ClipId::generate(), Bytes{7}, "ab"}}));
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
