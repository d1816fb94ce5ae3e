// Making room through the running program: a volume over its cap gives up footage only until
// its cap is met again, whichever of the pass's steps let the footage go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/json.h"
#include "recording_program.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

class MakingRoomProgram : public RecordingProgram {};

// The session over the cap leaves by retention, and that is room enough: the clip saved from it,
// which alone fits under the cap, is not deleted for room in the same pass.
TEST_F(MakingRoomProgram, AClipIsNotDeletedForRoomThatRetentionMadeInTheSamePass) {
  launch();
  RawDb sql(data() / "library.sqlite3");
  expect_ok(1, R"({"type":"startSession"})");
  const auto live = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::LiveSession>();
  });
  ASSERT_TRUE(live);
  const auto session = session_of(events_[*live])->id;
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->session_id == session && s->seq.value >= 2;
  }));
  const auto saved = body(2, R"({"type":"saveReplay","seconds":2})");
  const auto* c = saved.get<api::bodies::Clip>();
  ASSERT_NE(c, nullptr);
  const auto clip = c->clip.id;
  const auto ready = until([&](const auto& e) {
    const auto* u = e.template get<Ev::ClipUpdated>();
    return u && u->clip.id == clip && u->clip.state.template is<pl::ClipReady>();
  });
  ASSERT_TRUE(ready);
  std::uint64_t clip_bytes = 0;
  for (const auto& p : events_[*ready].get<Ev::ClipUpdated>()->clip.placements) clip_bytes += p.bytes;
  ASSERT_GT(clip_bytes, 0u);
  expect_ok(3, R"({"type":"stopSession"})");
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id == session && s->state.template is<pl::EndedSession>();
  }, *live));
  const auto id = session.to_string();
  // The session's folder is a link to a folder elsewhere: its row leaves and nothing is removed,
  // so no removal under way holds making room back, as when a fast drive has ended it already.
  const auto elsewhere = tmp_.path() / "elsewhere";
  fs::rename(library() / "sessions" / id, elsewhere);
  fs::create_directory_symlink(elsewhere, library() / "sessions" / id);

  // The cap holds the clip and no more; the session puts the volume over it.
  auto got = body(4, R"({"type":"getPcSettings"})");
  auto pc = got.get<api::bodies::PcSettings>()->settings;
  ASSERT_TRUE(pc.disk.volumes && pc.disk.volumes->size() == 1u);
  (*pc.disk.volumes)[0].cap_bytes = clip_bytes;
  pc.disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::delete_oldest};
  expect_ok(5, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");

  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return sql.one("SELECT count(*) FROM sessions WHERE id = '" + id + "'") == "0"; },
      std::chrono::milliseconds(50)));
  // A pass and a half more: the volume is at its cap, not over it.
  std::this_thread::sleep_for(std::chrono::milliseconds(7500));
  EXPECT_EQ(sql.one("SELECT count(*) FROM clips WHERE id = '" + clip.to_string() + "'"), "1");
  // The events meanwhile are read on the way to this answer.
  (void)body(6, R"({"type":"listVolumes"})");
  for (std::size_t i = *ready; i < events_.size(); ++i) EXPECT_FALSE(events_[i].is<Ev::ClipsDeleted>());
}

}  // namespace
}  // namespace ovist_recorder::testing
