// Making room through the running program: a volume over its cap gives up footage only until
// its cap is met again, whichever of the pass's steps let the footage go; and whatever takes a
// session or a clip out of the library tells the clients, as the user's own deletion does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cloud_stand_in/cloud_stand_in.h"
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
  void keep_sessions_days(std::uint32_t days) {
    auto got = body(next_id_++, R"({"type":"getSettings"})");
    const auto* settings = got.get<api::bodies::Settings>();
    ASSERT_NE(settings, nullptr);
    auto s = settings->settings;
    s.storage.keep_sessions_days = days;
    expect_ok(next_id_++, R"({"type":"updateSettings","settings":)" + ovist_protocol::json::to_json(s) + "}");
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

// Each way a session or a clip leaves the library without the user asking, and what it must
// tell an open window: the sessions and the clips taken away.
enum class LeavingBy { age, trash_grace, cap, room, purge, account_feed, found_session };
struct LeavingCase {
  const char* name;
  LeavingBy by;
  bool session_goes;
  bool clip_goes;
  friend void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }
};

class RemovalsToldProgram : public MakingRoomProgram, public ::testing::WithParamInterface<LeavingCase> {
 protected:
  // The events from `from` on that name `id` in `ids`.
  template <typename Kind, typename Id>
  std::size_t told(std::size_t from, const Id& id, std::vector<Id> Kind::*ids) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events_.size(); ++i)
      if (const auto* e = events_[i].get<Kind>(); e && std::find((e->*ids).begin(), (e->*ids).end(), id) != (e->*ids).end())
        ++n;
    return n;
  }
};

// Each is told once, with its id, and only once its row is gone for every reader of the library.
// Before, only the user's deletions and making room's were told: a window kept listing the rest
// until it loaded again, and opening one said it did not exist.
TEST_P(RemovalsToldProgram, EachRemovalIsToldOnceAfterItsRowIsGone) {
  const auto& c = GetParam();
  std::unique_ptr<CloudStandIn> cloud;
  if (c.by == LeavingBy::account_feed) cloud = std::make_unique<CloudStandIn>();
  launch();
  RawDb sql(data() / "library.sqlite3");
  const auto rec = record_with_clip();
  ASSERT_GT(rec.clip_bytes, 0u);
  const auto session = rec.session.to_string();
  const auto clip = rec.clip.to_string();
  const auto long_ago = ovist_protocol::now_ms().value - 31ll * 86'400'000;
  std::size_t from = events_.size();
  switch (c.by) {
    case LeavingBy::age:
      ASSERT_EQ(sql.exec(fmt::format("UPDATE sessions SET ended_at = {} WHERE id = '{}'", long_ago, session)), "");
      keep_sessions_days(7);
      break;
    case LeavingBy::trash_grace:
      expect_ok(next_id_++, R"({"type":"deleteSessions","sessionIds":[")" + session + R"("]})");
      ASSERT_EQ(told(from, rec.session, &Ev::SessionsDeleted::session_ids), 1u);
      from = events_.size();
      ASSERT_EQ(sql.exec(fmt::format("UPDATE sessions SET deleted_at = {} WHERE id = '{}'", long_ago, session)), "");
      break;
    case LeavingBy::cap:
      // Moving the oldest with no other volume to move to: only retention's cap takes footage.
      cap_the_volume(1, pl::WhenFull::move_oldest);
      break;
    case LeavingBy::room:
      cap_the_volume(1, pl::WhenFull::delete_oldest);
      break;
    case LeavingBy::purge:
      expect_ok(next_id_++, R"({"type":"deleteClips","clipIds":[")" + clip + R"("]})");
      ASSERT_EQ(told(from, rec.clip, &Ev::ClipsDeleted::clip_ids), 1u);
      from = events_.size();
      ASSERT_EQ(sql.exec(fmt::format("UPDATE clips SET deleted_at = {} WHERE id = '{}'", long_ago, clip)), "");
      break;
    case LeavingBy::account_feed: {
      namespace cat = ovist_protocol::catalog;
      cloud->add_feed_page(cat::CatalogFeed{
          {cat::FeedChange{1, ovist_protocol::now_ms(), std::nullopt, cat::CatalogChangeKind{cat::SessionPurged{rec.session}}}},
          1, false});
      expect_ok(next_id_++, R"({"type":"linkCloud","url":")" + cloud->url() + R"(","code":")" + cloud->pairing_code() +
                                R"(","name":"Rig"})");
      break;
    }
    case LeavingBy::found_session:
      // Taken in from a folder by an older start, then purged from the trash by the user.
      ASSERT_EQ(sql.exec(fmt::format("UPDATE sessions SET found = 1, deleted_at = 1 WHERE id = '{}'", session)), "");
      break;
  }

  if (c.session_goes) {
    const auto at = until([&](const auto& e) {
      const auto* d = e.template get<Ev::SessionsDeleted>();
      return d && std::find(d->session_ids.begin(), d->session_ids.end(), rec.session) != d->session_ids.end();
    }, from);
    ASSERT_TRUE(at) << process_->err();
    EXPECT_EQ(sql.one("SELECT count(*) FROM sessions WHERE id = '" + session + "'"), "0");
  }
  if (c.clip_goes) {
    const auto at = until([&](const auto& e) {
      const auto* d = e.template get<Ev::ClipsDeleted>();
      return d && std::find(d->clip_ids.begin(), d->clip_ids.end(), rec.clip) != d->clip_ids.end();
    }, from);
    ASSERT_TRUE(at) << process_->err();
    EXPECT_EQ(sql.one("SELECT count(*) FROM clips WHERE id = '" + clip + "'"), "0");
  }
  a_pass_later();
  EXPECT_EQ(told(from, rec.session, &Ev::SessionsDeleted::session_ids), c.session_goes ? 1u : 0u);
  EXPECT_EQ(told(from, rec.clip, &Ev::ClipsDeleted::clip_ids), c.clip_goes ? 1u : 0u);
  EXPECT_EQ(sql.one("SELECT count(*) FROM sessions WHERE id = '" + session + "'"), c.session_goes ? "0" : "1");
  EXPECT_EQ(sql.one("SELECT count(*) FROM clips WHERE id = '" + clip + "'"), c.clip_goes ? "0" : "1");
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, RemovalsToldProgram,
    ::testing::Values(LeavingCase{"RetentionByAge", LeavingBy::age, true, false},
                      LeavingCase{"TrashPastItsGrace", LeavingBy::trash_grace, true, false},
                      LeavingCase{"AVolumeCap", LeavingBy::cap, true, false},
                      LeavingCase{"MakingRoom", LeavingBy::room, true, true},
                      LeavingCase{"ClipPurge", LeavingBy::purge, false, true},
                      LeavingCase{"AccountFeed", LeavingBy::account_feed, true, false},
                      LeavingCase{"FoundSessionPurged", LeavingBy::found_session, true, false}),
    [](const ::testing::TestParamInfo<LeavingCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ovist_recorder::testing
