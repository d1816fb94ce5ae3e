// Applying the account's catalog feed: own entries skipped, edits last-writer-wins, mute lists
// replaced, placements off this PC applied, purged sessions collected, all in one transaction.
#include <gtest/gtest.h>

#include "library_ops_support.h"
#include "recorder/library/changes.h"
#include "recorder/library/mutes.h"

namespace ovist_recorder::testing {
namespace {

namespace changes_ = library::changes;
namespace clips = library::clips;
namespace mutes = library::mutes;

// Runs hand-built catalog entries through apply_feed on a library file and checks both the lists
// it returns and what can be read back afterwards. The fixture stores one session and one clip
// whose only placement is present on a volume of this PC, and the tests aim their entries at those
// rows or at ids the library lacks. Entries share one counter, so those in a braced list, built
// left to right, carry rising sequence numbers.
class FeedTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    session_ = add_session();
    clip_ = make_clip(session_);
    clip_.placements = {pl::MediaPlacement{pl::PlacementLocation::device(self_, vol_), pl::PlacementState::present, 1,
                                           std::nullopt, UnixMillis{1}}};
    ok(clips::insert_clip(lib(), clip_));
  }
  // An entry without an origin is not taken for one of this PC's own, so tests pass self_ only
  // where skipping is the point.
  cat::FeedChange entry(cat::CatalogChangeKind change, std::int64_t at = 10'000,
                        std::optional<DeviceId> origin = std::nullopt) {
    return cat::FeedChange{++seq_, UnixMillis{at}, origin, std::move(change)};
  }
  cat::CatalogChangeKind title(const ClipId& id, std::string t) {
    pl::ClipEdit e;
    e.title = std::move(t);
    return cat::CatalogChangeKind{cat::ClipEdited{id, e}};
  }
  cat::CatalogEntity entity() const { return cat::CatalogEntity{cat::ClipEntity{clip_.id}}; }
  // The number n alone decides the id, so two calls with the same n clash in storage even when
  // their targets differ.
  pl::MuteRange range(int n, std::int64_t start) const {
    return pl::MuteRange{numbered<ovist_protocol::MuteRangeId>(n), ovist_protocol::AudioTrackId{"mic"},
                         pl::MediaRange{MediaTime{start}, MediaTime{start + 10}}, pl::MuteSource::user};
  }

  SessionId session_;
  pl::Clip clip_;
  VolumeId vol_ = VolumeId::generate();
  std::uint64_t seq_ = 0;
};

TEST_F(FeedTest, OwnEntriesAreSkippedAndEditsAreLastWriterWins) {
  // Called before the first feed, so the empty changes() at the end covers every feed applied in
  // this test.
  record_changes();
  // Neither entry has an effect, for different reasons: the first originates from this PC, the
  // second edits a clip the library does not have. The unknown clip is passed over without an
  // error.
  const auto out = ok(changes_::apply_feed(
      lib(), {entry(title(clip_.id, "mine"), 10'000, self_), entry(title(ClipId::generate(), "nobody"))}));
  EXPECT_TRUE(out.clips.empty());
  EXPECT_EQ(ok(clips::get_clip(lib(), clip_.id))->clip.title, "Clip");

  // The time equals that of the skipped entry, so only the origin differs. Once applied, 10'000 is
  // the time later edits are measured against: 9'999 loses and a second 10'000 wins.
  const auto applied = ok(changes_::apply_feed(lib(), {entry(title(clip_.id, "new"), 10'000, DeviceId::generate())}));
  ASSERT_EQ(applied.clips.size(), 1u);
  EXPECT_EQ(applied.clips[0].title, "new");
  // Older loses and leaves the clip out; an equal time applies.
  EXPECT_TRUE(ok(changes_::apply_feed(lib(), {entry(title(clip_.id, "old"), 9'999)})).clips.empty());
  EXPECT_EQ(ok(changes_::apply_feed(lib(), {entry(title(clip_.id, "same"), 10'000)})).clips.size(), 1u);
  EXPECT_TRUE(changes().empty());  // the account already holds these
}

TEST_F(FeedTest, MuteListsKeepTheLastReplacementPerTarget) {
  const pl::MuteTarget clip_target{pl::ClipMutes{clip_.id}};
  const pl::MuteTarget session_target{pl::SessionMutes{session_}};
  const pl::MuteTarget missing{pl::SessionMutes{SessionId::generate()}};
  const auto out = ok(changes_::apply_feed(
      lib(), {entry(cat::CatalogChangeKind{cat::MuteRangesChanged{clip_target, {range(1, 5)}}}),
              entry(cat::CatalogChangeKind{cat::MuteRangesChanged{session_target, {range(2, 0)}}}),
              entry(cat::CatalogChangeKind{cat::MuteRangesChanged{missing, {range(3, 0)}}}),
              entry(cat::CatalogChangeKind{cat::MuteRangesChanged{clip_target, {range(4, 7)}}})}));
  // Four entries leave two updates. The unknown session's list is dropped, and range 1 of the clip
  // gives way to range 4. The order follows each target's last replacement, so the session (second
  // entry) comes before the clip (fourth).
  ASSERT_EQ(out.mutes.size(), 2u);
  EXPECT_EQ(out.mutes[0], (mutes::MuteRangesUpdate{session_target, {range(2, 0)}}));
  EXPECT_EQ(out.mutes[1], (mutes::MuteRangesUpdate{clip_target, {range(4, 7)}}));
  EXPECT_EQ(*ok(mutes::list_mute_ranges(lib(), clip_target)), std::vector{range(4, 7)});
  // Repeating the stored list writes nothing and reports nothing.
  EXPECT_TRUE(ok(changes_::apply_feed(
                     lib(), {entry(cat::CatalogChangeKind{cat::MuteRangesChanged{clip_target, {range(4, 7)}}})}))
                  .mutes.empty());
}

TEST_F(FeedTest, PlacementsOnThisPcAreLeftAloneAndAClipIsListedOnce) {
  const auto cloud = pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 9, std::string("c"),
                                        UnixMillis{3}};
  auto ours = clip_.placements[0];
  ours.state = pl::PlacementState::failed;
  // The first two entries concern the placement on this PC, one marking it failed and one removing
  // it, and neither may touch the row. The session's cloud placement adds no clip to the result,
  // and the repeated purge is reported once.
  const auto out = ok(changes_::apply_feed(
      lib(), {entry(cat::CatalogChangeKind{cat::PlacementChanged{entity(), ours}}),
              entry(cat::CatalogChangeKind{cat::PlacementRemoved{entity(), pl::PlacementLocation::device(self_, vol_)}}),
              entry(title(clip_.id, "edited")),
              entry(cat::CatalogChangeKind{cat::PlacementChanged{entity(), cloud}}),
              entry(cat::CatalogChangeKind{cat::PlacementChanged{cat::CatalogEntity{cat::SessionEntity{session_}}, cloud}}),
              entry(cat::CatalogChangeKind{cat::SessionPurged{session_}}),
              entry(cat::CatalogChangeKind{cat::SessionPurged{session_}})}));
  ASSERT_EQ(out.clips.size(), 1u);
  EXPECT_EQ(out.clips[0].title, "edited");
  // The stored placement is still present, not failed, and the cloud copy follows it. The one
  // listed clip shows the title edit and the new placement together.
  EXPECT_EQ(out.clips[0].placements, (std::vector{clip_.placements[0], cloud}));
  EXPECT_EQ(out.purged_sessions, std::vector{session_});

  // The cloud copy removed; one not stored leaves the clip out.
  const auto removal = entry(cat::CatalogChangeKind{cat::PlacementRemoved{entity(), pl::PlacementLocation::cloud()}});
  EXPECT_EQ(ok(changes_::apply_feed(lib(), {removal})).clips.size(), 1u);
  EXPECT_TRUE(ok(changes_::apply_feed(lib(), {removal})).clips.empty());
  const auto empty = ok(changes_::apply_feed(lib(), {}));
  EXPECT_TRUE(empty.clips.empty() && empty.mutes.empty() && empty.purged_sessions.empty());
}

TEST_F(FeedTest, AnEntryThatCannotBeStoredIsTakenBackAloneAndTheRestApplies) {
  // A mute range whose id is already another target's breaks the primary key.
  const auto taken = range(1, 0);
  ok(mutes::add_mute_range(lib(), pl::MuteTarget{pl::SessionMutes{session_}}, {taken}));
  const pl::MuteTarget clip_target{pl::ClipMutes{clip_.id}};
  // The clashing range stands second, after one that could be stored. An empty list afterwards
  // thus shows that range 4 was undone along with it, while the title edit that follows still goes
  // in.
  const auto out = wait(changes_::apply_feed(
      lib(), {entry(cat::CatalogChangeKind{cat::MuteRangesChanged{clip_target, {range(4, 7), taken}}}),
              entry(title(clip_.id, "kept"))}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(ok(clips::get_clip(lib(), clip_.id))->clip.title, "kept");
  EXPECT_TRUE(ok(mutes::list_mute_ranges(lib(), clip_target))->empty()) << "the entry is taken back whole";
  EXPECT_TRUE(out->mutes.empty());

  RawDb raw(db_path());
  // Without the stored device id the feed cannot tell its own entries from others, and the call
  // fails even for an empty feed.
  ASSERT_EQ(raw.exec("DELETE FROM meta WHERE key = 'device_id'"), "");
  fails(changes_::apply_feed(lib(), {}));
}

}  // namespace
}  // namespace ovist_recorder::testing
