// A clip whose cut finished before the power went, its ready row lost, through the running
// program: the next start takes it back as ready from the cut's output and asks for its
// thumbnail, as a finished cut's end does, before it answers anyone.
#include <gtest/gtest.h>

#include <string>

#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

class TakenBackClipProgram : public RecordingProgram {};

TEST_F(TakenBackClipProgram, TheNextStartTakesTheClipBackAndAsksForItsThumbnail) {
  launch();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const st::DaemonEvent& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value >= 3;
  }));
  const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":5})");
  const auto* made = saved.get<api::bodies::Clip>();
  ASSERT_NE(made, nullptr);
  const auto id = made->clip.id.to_string();
  ASSERT_TRUE(until([&](const st::DaemonEvent& e) {
    const auto* c = e.get<Ev::ClipUpdated>();
    return c && c->clip.id == made->clip.id && c->clip.state.is<pl::ClipReady>();
  }));
  expect_ok(next_id(), R"({"type":"stopSession"})");
  stop();

  // As a cut leaves it whose output took its final name before the power went, and whose row
  // never reached the disk: the clip pending without a file, its cut queued, nothing after it.
  {
    RawDb sql(data() / "library.sqlite3");
    const auto file = sql.one("SELECT file FROM clips WHERE id = '" + id + "'");
    ASSERT_TRUE(file && fs::exists(*file)) << "the cut's output";
    // The simulated cut names its output ".sim"; a real one's final name is an MP4's.
    const fs::path simulated(*file);
    fs::rename(simulated, fs::path(simulated).replace_extension("mp4"));
    const auto of_clip = "json_extract(spec, '$.clipId') = '" + id + "'";
    ASSERT_EQ(sql.exec("UPDATE clips SET state = '{\"type\":\"pending\"}', file = NULL, thumbnail = NULL WHERE id = '" + id + "'"), "");
    ASSERT_EQ(sql.exec("UPDATE jobs SET state = '{\"type\":\"queued\"}' WHERE json_extract(spec, '$.type') = 'cut' AND " + of_clip), "");
    ASSERT_EQ(sql.exec("DELETE FROM jobs WHERE json_extract(spec, '$.type') <> 'cut' AND " + of_clip), "");
  }

  launch();
  // The start's first answer comes once its recovery and what follows it are over.
  expect_ok(next_id(), R"({"type":"getStatus"})");
  {
    RawDb sql(data() / "library.sqlite3");
    EXPECT_EQ(sql.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + id + "'"), "ready");
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM jobs WHERE json_extract(spec, '$.type') = 'pickThumbnail' AND "
                      "json_extract(spec, '$.clipId') = '" + id + "'"),
              "1")
        << "the clip taken back has its thumbnail asked for";
  }
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
