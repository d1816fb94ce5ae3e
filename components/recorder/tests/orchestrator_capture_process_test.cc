// Recording through the running program: `ovist-recorder run --simulated --sim-speed 10` with
// a library in a temporary folder, driven over its WebSocket, judged by the events, the files on
// disk and the library file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;
namespace pl = ovist_protocol::library;
using Ev = st::DaemonEventKinds;

TEST_F(RecordingProgram, ASessionLiesOnDiskAndInTheLibraryAndEndsOnStop) {
  launch();
  expect_ok(1, R"({"type":"startSession"})");

  // Gives the index of the first matching event, or none. Both the kind and the live state are
  // asked for, as a buffer would also be a live session.
  const auto live = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
  });
  ASSERT_TRUE(live);
  // Copied out of events_, which goes on growing while the later waits read more events.
  const pl::Session session = *session_of(events_[*live]);
  const auto id = session.id;
  const fs::path dir = library() / "sessions" / id.to_string();
  // The video track comes first and the four audio tracks follow, which is why the loop below
  // reads tracks[i + 1].
  ASSERT_EQ(session.tracks.size(), 5u);
  const auto* video = session.tracks[0].kind.get<pl::VideoTrack>();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(std::tie(session.tracks[0].label, video->width, video->height, video->fps),
            std::make_tuple(std::string("Video"), 1920u, 1080u, 60u));
  EXPECT_EQ(video->codec, ovist_protocol::settings::VideoCodec::h264);
  const std::vector<std::string> labels{"Game", "Voice chat", "Everything else", "Microphone"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(session.tracks[i + 1].label, labels[i]);
    const auto* audio = session.tracks[i + 1].kind.get<pl::AudioTrack>();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sample_rate, 48000u);
    EXPECT_EQ(audio->channels, 2u);
  }
  ASSERT_EQ(session.targets.size(), 1u);
  const auto* disk = session.targets[0].get<pl::LocalDisk>();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(fs::path(disk->dir), dir);

  EXPECT_TRUE(until([&](const auto& e) {
    const auto* s = status_of(e);
    const auto* rec = s ? s->state.template get<st::RecorderState::Recording>() : nullptr;
    return rec && rec->session_id == id;
  }));
  // Segments count from 0, so number 2 is the third. Waiting for it makes sure that at least two
  // full segments lie before the one that the stop cuts short.
  const auto third = until([](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value == 2;
  });
  ASSERT_TRUE(third);
  // The statistics are optional in a status, so the wait skips statuses that come without them.
  const auto stats = until([](const auto& e) {
    const auto* s = status_of(e);
    return s && s->stats;
  });
  ASSERT_TRUE(stats);
  const auto& sample = *status_of(events_[*stats])->stats;
  EXPECT_EQ(sample.fps, 60.0F);
  EXPECT_EQ(sample.dropped_frames, 0u);
  EXPECT_EQ(sample.encode_ms_per_frame, 1.0F);
  // This agrees with the segment size checked below: 32'768 bytes are 262'144 bits, which over 2 s
  // make 131'072 bits a second, or 131 whole kilobits.
  EXPECT_EQ(sample.bitrate_kbps, 131u);
  EXPECT_TRUE(process_->wait_for_output("capture started")) << process_->out();
  EXPECT_NE(process_->out().find("kind=Full"), std::string::npos) << process_->out();

  // The waits after the stop begin at this index, so that an older status or session event cannot
  // satisfy them.
  const std::size_t before_stop = events_.size();
  expect_ok(2, R"({"type":"stopSession"})");
  const auto ended = until(
      [&](const auto& e) {
        const auto* s = session_of(e);
        return s && s->id == id && s->state.template is<pl::EndedSession>();
      },
      before_stop);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(until([](const auto& e) {
    const auto* s = status_of(e);
    return s && s->state.template is<st::RecorderState::WaitingForGame>();
  }, before_stop));
  EXPECT_TRUE(process_->wait_for_output("session ended")) << process_->out();

  // Every sealed segment: its numbers, its file, its journal line and its row.
  std::vector<pl::SegmentInfo> sealed;
  // Only events before the session's end are gathered, so a last segment announced after the end
  // would be missing here and the row count below would differ.
  for (std::size_t i = 0; i < *ended; ++i)
    if (const auto* s = segment_of(events_[i]); s && s->session_id == id) sealed.push_back(*s);
  ASSERT_GE(sealed.size(), 3u);
  const std::string journal = slurp(dir / "index.jsonl");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    const auto& s = sealed[i];
    EXPECT_EQ(s.seq.value, i);
    EXPECT_EQ(s.start.value, static_cast<std::int64_t>(i) * 2'000'000);
    // File names pad the number to eight digits: segment 2 is 00000002.mp4.
    const fs::path file = dir / fmt::format("{:08}.mp4", i);
    EXPECT_TRUE(fs::exists(file)) << file;
    if (i + 1 < sealed.size()) {
      EXPECT_EQ(s.duration.value, 2'000'000);
      EXPECT_EQ(s.size.value, 32'768u);
    } else {
      // The last one is cut short by the stop.
      EXPECT_LE(s.duration.value, 2'000'000);
      EXPECT_GT(s.duration.value, 0);
    }
    // The size in the event, the file on disk and, through the journal line and the row count
    // below, the two records of it have to agree.
    EXPECT_EQ(fs::file_size(file), s.size.value);
    // The comma in the pattern ends the number, so that segment 1 is not found in the line of
    // segment 10.
    EXPECT_NE(journal.find(fmt::format(R"("seq":{},)", i)), std::string::npos) << journal;
  }
  const fs::path db = data() / "library.sqlite3";
  const auto where = " WHERE session_id = '" + id.to_string() + "'";
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM segments" + where), std::to_string(sealed.size()));
  EXPECT_EQ(query_text(db, "SELECT kind FROM sessions WHERE id = '" + id.to_string() + "'"), "full");
  // The query helper gives a null column as the text "NULL", so any other text means that an end
  // time was stored.
  EXPECT_NE(query_text(db, "SELECT ended_at FROM sessions WHERE id = '" + id.to_string() + "'"), "NULL");
  EXPECT_NE(query_text(db, "SELECT value FROM meta WHERE key = 'last_session_stats'").find(id.to_string()),
            std::string::npos);
}

TEST_F(RecordingProgram, RefusalsKeepTheStateTheyFound) {
  launch();
  using C = api::ErrorCode;
  // Nothing has been started yet, so the stop has no session to act on.
  EXPECT_EQ(refusal(1, R"({"type":"stopSession"})"),
            std::make_pair(C::conflict, std::string("no session is recording")));
  // resumeBuffer starts a buffer even with nothing between games; startSession then records a session.
  expect_ok(2, R"({"type":"resumeBuffer"})");
  EXPECT_TRUE(until([](const auto& e) {
    const auto* s = status_of(e);
    return s && s->state.template is<st::RecorderState::Buffering>();
  }));
  expect_ok(3, R"({"type":"startSession"})");
  EXPECT_TRUE(until([](const auto& e) {
    const auto* s = status_of(e);
    return s && s->state.template is<st::RecorderState::Recording>();
  }));
  const std::vector<std::pair<std::string, std::pair<C, std::string>>> refused{
      {R"({"type":"startSession"})", {C::conflict, "a session is already recording"}},
      {R"({"type":"resumeBuffer"})", {C::conflict, "a full session is recording"}},
      {R"({"type":"pauseBuffer"})", {C::conflict, "a full session is recording; stop it instead"}},
  };
  // These requests take the ids 10, 11 and 12, apart from the ids used before and after them.
  int id = 10;
  for (const auto& [command, expected] : refused) EXPECT_EQ(refusal(id++, command), expected) << command;
  expect_ok(20, R"({"type":"stopSession"})");

  // pauseBuffer twice: paused by the user, and the second publishes nothing.
  expect_ok(21, R"({"type":"pauseBuffer"})");
  const auto paused = until([](const auto& e) {
    const auto* s = status_of(e);
    return s && s->state.template is<st::RecorderState::Paused>();
  });
  ASSERT_TRUE(paused);
  expect_ok(22, R"({"type":"pauseBuffer"})");
  // A further round trip gives a status published by the second pause the chance to arrive before
  // the loop below looks for one.
  expect_ok(23, R"({"type":"getStatus"})");
  // Begins right after the status that reported the pause, so that status is not counted against
  // the second pause.
  for (std::size_t i = *paused + 1; i < events_.size(); ++i) EXPECT_EQ(status_of(events_[i]), nullptr);
}

TEST_F(RecordingProgram, WithoutTheEncoderTheRecorderBlocks) {
  launch({"--no-hardware-encoders"});
  using C = api::ErrorCode;
  EXPECT_EQ(refusal(1, R"({"type":"startSession"})"),
            std::make_pair(C::unavailable, std::string("no usable video encoder")));
  // The refused start also leaves the recorder blocked, and the clients are told why in a status.
  EXPECT_TRUE(until([](const auto& e) {
    const auto* s = status_of(e);
    const auto* b = s ? s->state.template get<st::RecorderState::Blocked>() : nullptr;
    return b && b->problem.template is<st::Problem::NoHardwareEncoder>();
  }));
  // A pause doesn't replace the block: the problem stays until something lifts it.
  EXPECT_EQ(refusal(2, R"({"type":"pauseBuffer"})"),
            std::make_pair(C::conflict, std::string("the recorder is blocked")));
  // Either no sessions folder or an empty one passes. Existence is asked first because is_empty
  // throws on a missing path.
  EXPECT_FALSE(fs::exists(library() / "sessions") && !fs::is_empty(library() / "sessions"));
}

}  // namespace
}  // namespace ovist_recorder::testing
