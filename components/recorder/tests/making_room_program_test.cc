// Making room through the running program: a volume over its cap gives up footage only until
// its cap is met again, whichever of the pass's steps let the footage go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "protocol/json.h"
#include "recording_program.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

class MakingRoomProgram : public RecordingProgram {
 protected:
  struct Recorded {
    ovist_protocol::SessionId session;
    ovist_protocol::ClipId clip;
    std::uint64_t clip_bytes = 0;
    std::size_t ready = 0;
  };
  // A session of a few sealed segments, ended, and a ready clip saved from it.
  Recorded record_with_clip() {
    Recorded out;
    expect_ok(next_id_++, R"({"type":"startSession"})");
    const auto live = until([](const auto& e) {
      const auto* s = session_of(e);
      return s && s->state.template is<pl::LiveSession>();
    });
    EXPECT_TRUE(live);
    if (!live) return out;
    out.session = session_of(events_[*live])->id;
    EXPECT_TRUE(until([&](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->session_id == out.session && s->seq.value >= 2;
    }));
    const auto saved = body(next_id_++, R"({"type":"saveReplay","seconds":2})");
    const auto* c = saved.get<api::bodies::Clip>();
    EXPECT_NE(c, nullptr);
    if (!c) return out;
    out.clip = c->clip.id;
    const auto ready = until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == out.clip && u->clip.state.template is<pl::ClipReady>();
    });
    EXPECT_TRUE(ready);
    if (!ready) return out;
    out.ready = *ready;
    for (const auto& p : events_[*ready].get<Ev::ClipUpdated>()->clip.placements) out.clip_bytes += p.bytes;
    expect_ok(next_id_++, R"({"type":"stopSession"})");
    EXPECT_TRUE(until([&](const auto& e) {
      const auto* s = session_of(e);
      return s && s->id == out.session && s->state.template is<pl::EndedSession>();
    }, *live));
    return out;
  }
  // The library folder's volume capped at `cap`, with `when_full`.
  void cap_the_volume(std::uint64_t cap, pl::WhenFull when_full) {
    auto got = body(next_id_++, R"({"type":"getPcSettings"})");
    auto pc = got.get<api::bodies::PcSettings>()->settings;
    ASSERT_TRUE(pc.disk.volumes && pc.disk.volumes->size() == 1u);
    (*pc.disk.volumes)[0].cap_bytes = cap;
    pc.disk.volume_policy = pl::VolumePolicy{std::nullopt, when_full};
    expect_ok(next_id_++, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  }
  // A pass and a half more, then the events meanwhile, read on the way to an answer.
  void a_pass_later() {
    std::this_thread::sleep_for(std::chrono::milliseconds(7500));
    (void)body(next_id_++, R"({"type":"listVolumes"})");
  }
};

// The session over the cap leaves by retention, and that is room enough: the clip saved from it,
// which alone fits under the cap, is not deleted for room in the same pass.
TEST_F(MakingRoomProgram, AClipIsNotDeletedForRoomThatRetentionMadeInTheSamePass) {
  launch();
  RawDb sql(data() / "library.sqlite3");
  const auto rec = record_with_clip();
  ASSERT_GT(rec.clip_bytes, 0u);
  const auto id = rec.session.to_string();
  // The session's folder is a link to a folder elsewhere: its row leaves and nothing is removed,
  // so no removal under way holds making room back, as when a fast drive has ended it already.
  const auto elsewhere = tmp_.path() / "elsewhere";
  fs::rename(library() / "sessions" / id, elsewhere);
  fs::create_directory_symlink(elsewhere, library() / "sessions" / id);

  // The cap holds the clip and no more; the session puts the volume over it.
  cap_the_volume(rec.clip_bytes, pl::WhenFull::delete_oldest);
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return sql.one("SELECT count(*) FROM sessions WHERE id = '" + id + "'") == "0"; },
      std::chrono::milliseconds(50)));
  a_pass_later();
  EXPECT_EQ(sql.one("SELECT count(*) FROM clips WHERE id = '" + rec.clip.to_string() + "'"), "1");
  for (std::size_t i = rec.ready; i < events_.size(); ++i) EXPECT_FALSE(events_[i].is<Ev::ClipsDeleted>());
}

// A clip in the trash past its 30 days is purged, and that is room enough: the session it came
// from, which alone fits under the cap, is not removed for the cap in the same pass.
TEST_F(MakingRoomProgram, ASessionIsNotRemovedForRoomThatThePurgeMadeInTheSamePass) {
  launch();
  RawDb sql(data() / "library.sqlite3");
  const auto rec = record_with_clip();
  const auto id = rec.session.to_string();
  const auto kept = sql.one("SELECT sum(size) FROM segments WHERE session_id = '" + id + "' AND dropped_at IS NULL");
  ASSERT_TRUE(kept);
  expect_ok(next_id_++, R"({"type":"deleteClips","clipIds":[")" + rec.clip.to_string() + R"("]})");
  const auto long_ago = ovist_protocol::now_ms().value - 31ll * 86'400'000;
  ASSERT_EQ(sql.exec(fmt::format("UPDATE clips SET deleted_at = {} WHERE id = '{}'", long_ago, rec.clip.to_string())), "");

  // The cap holds the session and no more; the clip in the trash puts the volume over it.
  cap_the_volume(std::stoull(*kept), pl::WhenFull::move_oldest);
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return sql.one("SELECT count(*) FROM clips WHERE id = '" + rec.clip.to_string() + "'") == "0"; },
      std::chrono::milliseconds(50)));
  a_pass_later();
  EXPECT_EQ(sql.one("SELECT count(*) FROM sessions WHERE id = '" + id + "'"), "1");
}

}  // namespace
}  // namespace ovist_recorder::testing
