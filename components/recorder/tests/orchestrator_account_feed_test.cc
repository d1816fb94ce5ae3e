// A page of the account's feed in the orchestrator, over a real library, real folders as volumes
// and the daemon's events: what clients are told, which sessions the account removed leave this
// PC and which stay for now, and the answer when the library fails.
#include "orchestrator_seams.h"

#include <gtest/gtest.h>

#include "orchestrator_volume_support.h"
#include "recorder/library/changes.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using ovist_runtime::testing::CapturedLog;
using FeedReply = std::expected<void, api::CommandError>;

// Hands pages straight to the maintenance code on the fixture's state, without a client or a
// network, and reads the answer from the message's own reply slot.
class AccountFeed : public VolumeStateTest {
 protected:
  // Waits first for apply_feed to finish and then for the slot's answer. A slot dropped without an
  // answer fails the test here and becomes an internal error, so callers have one kind of result
  // to check.
  FeedReply apply(std::vector<cat::FeedChange> changes) {
    auto slot = ovist_runtime::oneshot::channel<FeedReply>();
    wait(orch::maintenance::apply_feed(state(), orch::messages::ApplyFeed{std::move(changes), std::move(slot.first)}));
    auto got = wait(slot.second.recv());
    EXPECT_TRUE(got.has_value()) << "the reply slot was dropped";
    return got ? *got : FeedReply(std::unexpected(api::CommandError::internal("no answer")));
  }
  // Gives the change the next sequence number and a device other than self_, so that it is not
  // passed over as this PC's own. In a braced list the calls run from left to right, so the
  // numbers rise in page order.
  cat::FeedChange from_elsewhere(cat::CatalogChangeKind change) {
    return cat::FeedChange{++seq_, UnixMillis{10'000}, other_, std::move(change)};
  }
  cat::FeedChange purged(const SessionId& id) { return from_elsewhere(cat::CatalogChangeKind{cat::SessionPurged{id}}); }
  bool session_exists(const SessionId& id) {
    return one("SELECT COUNT(*) FROM sessions WHERE id = '" + id.to_string() + "'") == "1";
  }
  // Counts INFO lines of the maintenance module that carry both the message and the session's id,
  // so a line about another session doesn't count.
  static std::size_t lines(const CapturedLog& log, std::string_view message, const SessionId& id) {
    return log.matching({" INFO ovist_recorder::orchestrator::maintenance: ", message, "session_id=" + id.to_string()}).size();
  }

  DeviceId other_ = DeviceId::generate();
  std::uint64_t seq_ = 0;
};

TEST_F(AccountFeed, APageWithoutRemovalsUpdatesTheLibraryAndTellsTheClients) {
  const auto session = ended_session(data_dir(), std::nullopt, {10}, UnixMillis{5000});
  const auto clip = placed_clip(session, std::nullopt, 10);
  pl::ClipEdit edit;
  edit.title = "from the phone";
  const pl::MuteTarget target{pl::ClipMutes{clip.id}};
  const pl::MuteRange range{numbered<ovist_protocol::MuteRangeId>(1), ovist_protocol::AudioTrackId{"mic"},
                            pl::MediaRange{MediaTime{0}, MediaTime{10}}, pl::MuteSource::user};
  // This PC's own entry is passed over.
  pl::ClipEdit mine;
  mine.title = "mine";
  // This entry stands last in its page and edits the same clip, so if it were applied the clip
  // would end up titled "mine" and the title check below would fail.
  const auto own = cat::FeedChange{++seq_, UnixMillis{20'000}, self_, cat::CatalogChangeKind{cat::ClipEdited{clip.id, mine}}};
  ok(library::changes::snapshot(lib(), false));
  (void)published();

  EXPECT_TRUE(apply({from_elsewhere(cat::CatalogChangeKind{cat::ClipEdited{clip.id, edit}}),
                     from_elsewhere(cat::CatalogChangeKind{cat::MuteRangesChanged{target, {range}}}), own})
                  .has_value());
  const auto events = published();
  EXPECT_EQ(tags(events), (std::vector<std::string>{"clipUpdated", "muteRangesChanged"}));
  // The checks below index both events, so a shorter list has to end the test here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].get<st::DaemonEventKinds::ClipUpdated>()->clip.title, "from the phone");
  EXPECT_EQ(events[1].get<st::DaemonEventKinds::MuteRangesChanged>()->ranges, std::vector<pl::MuteRange>{range});
  EXPECT_TRUE(session_exists(session));
  // Nothing applied goes back to the account.
  EXPECT_EQ(one("SELECT COUNT(*) FROM changes"), "0");
}

TEST_F(AccountFeed, RemovedSessionsGoUnlessMovingUnpluggedOrStillCutFrom) {
  const auto a = add_volume(data_dir() / "A");
  const auto b = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  refresh();
  // The footage sizes tell the sessions apart in the total at the end: 1, 2, 4 and 8 add up to 15
  // for those that stay, and a wrongly counted 100 or 200 would stand out.
  const auto removable = ended_session(data_dir() / "A", a.id, {100}, UnixMillis{5000});
  // Its footage lies in A's folder, but its row names no volume.
  const auto bare = ended_session(data_dir() / "A", std::nullopt, {200}, UnixMillis{5001});
  const auto moving = ended_session(data_dir() / "A", a.id, {1}, UnixMillis{5002});
  const auto unplugged = ended_session(data_dir() / "B", b.id, {2}, UnixMillis{5003});
  const auto cut_from = ended_session(data_dir() / "A", a.id, {4}, UnixMillis{5004});
  const auto recording = add_session();
  const auto untouched = ended_session(data_dir() / "A", a.id, {8}, UnixMillis{5005});
  touch(data_dir() / "A" / "sessions" / removable.to_string() / "0.mp4");

  // The page is applied with these reasons to wait already in place. The checks below expect the
  // moving session, the one on B and the one still cut from to keep their rows.
  hold_back(moving, cut_from, b);

  CapturedLog log;
  // The removable session is named twice. By the second entry its row is gone, and the single log
  // line expected below shows that the repeat is passed over without an error.
  EXPECT_TRUE(apply({purged(removable), purged(bare), purged(moving), purged(unplugged), purged(cut_from),
                     purged(recording), purged(removable)})
                  .has_value());
  for (const auto& gone : {removable, bare}) {
    EXPECT_FALSE(session_exists(gone));
    EXPECT_EQ(lines(log, "session removed from the account library", gone), 1u);
  }
  // The row is gone once the page is answered, but the folder is given time, as its deletion may
  // finish later.
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(data_dir() / "A" / "sessions" / removable.to_string()); }));
  for (const auto& kept : {moving, unplugged, cut_from}) {
    EXPECT_TRUE(session_exists(kept));
    EXPECT_EQ(lines(log, "keeping a session the account removed for now", kept), 1u);
  }
  EXPECT_TRUE(session_exists(recording));
  EXPECT_TRUE(log.with(recording.to_string()).empty()) << "a session still recording is not looked at";
  EXPECT_TRUE(session_exists(untouched));
  // The library's footage bytes are counted again: what the kept sessions hold.
  EXPECT_EQ(state().disk.used_by_ovist, 1u + 2u + 4u + 8u);
  // Takes back the mark that a session is moving before the fixture is torn down.
  state().moving_sessions.clear();
}

// A session an older start took in from a folder it did not know is no proof of this PC's
// recording: the account's removal of that id leaves its folder to whoever recorded it.
TEST_F(AccountFeed, ASessionFoundOnTheDiskStaysWhenTheAccountRemovesIt) {
  const auto found = ended_session(data_dir(), std::nullopt, {10}, UnixMillis{5000});
  const auto dir = data_dir() / "sessions" / found.to_string();
  touch(dir / "0.mp4");
  {
    // The scope ends this second handle on the database before the page is applied.
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("UPDATE sessions SET found = 1"), "");
  }
  EXPECT_TRUE(apply({purged(found)}).has_value());
  // Both the row and the file have to stay: dropping the row alone would leave footage that the
  // library no longer knows.
  EXPECT_TRUE(session_exists(found));
  EXPECT_TRUE(fs::exists(dir / "0.mp4"));
}

// No volume is added here, so a session whose row names no volume must be removable without any
// volume to compare it with.
TEST_F(AccountFeed, WithoutARecordVolumeASessionOnNoVolumeGoes) {
  const auto bare = ended_session(data_dir(), std::nullopt, {10}, UnixMillis{5000});
  CapturedLog log;
  EXPECT_TRUE(apply({purged(bare)}).has_value());
  EXPECT_FALSE(session_exists(bare));
  EXPECT_EQ(lines(log, "session removed from the account library", bare), 1u);
}

TEST_F(AccountFeed, ALibraryFailureIsTheAnswer) {
  const auto session = ended_session(data_dir(), std::nullopt, {10}, UnixMillis{5000});
  RawDb raw(db_path());
  // Without this table the first change of the page below cannot be stored, while the sessions
  // table that the last check reads stays whole.
  ASSERT_EQ(raw.exec("DROP TABLE mute_ranges"), "");
  const pl::MuteTarget target{pl::SessionMutes{session}};
  // The order matters: the failing change comes first and the removal second, so the session's
  // survival shows that a failed page doesn't go on to remove sessions.
  const auto got = apply({from_elsewhere(cat::CatalogChangeKind{cat::MuteRangesChanged{target, {}}}), purged(session)});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, api::CommandErrorKind::internal);
  // Clients are told nothing about a page that failed.
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(session_exists(session));
}

}  // namespace
}  // namespace ovist_recorder::testing
