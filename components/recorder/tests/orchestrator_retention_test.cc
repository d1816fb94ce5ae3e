// What the maintenance pass removes for good: deleted clips past their retention and sessions
// that expired, were trashed or overfill a capped volume, over a real library, real folders and
// a clock the test sets.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator_volume_support.h"
#include "recorder/derivatives/folders.h"
#include "orchestrator_seams.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
// Milliseconds, like the clock values they are subtracted from: 24 * 60 * 60 * 1000 = 86'400'000.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMinute = 60'000;

// Each test places sessions or clips on volume `a_` with times counted back from the test clock,
// runs one pass to its end through `purge` or `retain`, then checks both the library rows and the
// folders.
class RetentionTest : public VolumeStateTest {
 protected:
  // The base set-up has to come first, since the volume is added to what it prepares. The refresh
  // then brings the state up to date with the new volume.
  void SetUp() override {
    VolumeStateTest::SetUp();
    a_ = add_volume(root());
    refresh();
  }
  fs::path root() { return data_dir() / "A"; }
  UnixMillis ago(std::int64_t ms) { return UnixMillis{now_.value - ms}; }
  // Waits for the pass to finish, so rows can be checked right after the call. Derived folders and
  // session folders may go a little later, which is why tests poll for those.
  void purge() { wait(orch::maintenance::purge_clips(state())); }
  void retain() { wait(orch::maintenance::apply_retention(state())); }
  bool session_exists(const SessionId& id) {
    return one("SELECT COUNT(*) FROM sessions WHERE id = '" + id.to_string() + "'") == "1";
  }

  pl::StorageVolume a_;
};

TEST_F(RetentionTest, DeletedClipsGoAfterThirtyDaysWithTheirFiles) {
  const auto session = ended_session(root(), a_.id, {}, ago(40 * kDay));
  struct Placed {
    ClipId id;
    fs::path file, thumbnail, derivatives;
  };
  std::vector<Placed> clips;
  // One day either side of the thirty-day limit. The order matters below: `clips[0]` is the clip
  // deleted 29 days ago, `clips[1]` the one deleted 31 days ago.
  for (const auto days : {29, 31}) {
    const auto c = placed_clip(session, a_.id, 10);
    Placed p{c.id, root() / "clips" / (c.id.to_string() + ".mp4"), root() / "clips" / (c.id.to_string() + ".jpg"), {}};
    // Worked out from the clip's file path, so `file` must already be set. The empty braces above
    // only hold the place.
    p.derivatives = *derivatives::clip_folder_of_file(p.file, c.id);
    touch(p.file);
    touch(p.thumbnail);
    touch(p.derivatives / "strip.jpg");
    ok(set_clip_files(lib(), c.id, p.file, p.thumbnail));
    // The deletion time is backdated, and it is the sole difference in age between the two clips:
    // both belong to the same 40-day-old session.
    ok(library::clips::delete_clip(lib(), {c.id}, ago(days * kDay)));
    clips.push_back(p);
  }
  purge();
  const auto& kept = clips[0];
  EXPECT_EQ(one("SELECT COUNT(*) FROM clips WHERE id = '" + kept.id.to_string() + "'"), "1");
  EXPECT_TRUE(fs::exists(kept.file) && fs::exists(kept.thumbnail) && fs::exists(kept.derivatives));
  const auto& gone = clips[1];
  EXPECT_EQ(one("SELECT COUNT(*) FROM clips WHERE id = '" + gone.id.to_string() + "'"), "0");
  EXPECT_FALSE(fs::exists(gone.file));
  EXPECT_FALSE(fs::exists(gone.thumbnail));
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(gone.derivatives); }));
}

TEST_F(RetentionTest, APurgedClipsFilesAreDeletedOnTheBlockingPool) {
  auto seam = std::make_shared<HeldRemoveOps>(std::chrono::milliseconds(0));
  // The file operations are swapped before `rebuild`, so that the rebuilt state works with the
  // seam and the removal can be observed.
  files_ = seam;
  rebuild();
  const auto session = ended_session(root(), a_.id, {}, ago(40 * kDay));
  const auto c = placed_clip(session, a_.id, 10);
  const auto file = root() / "clips" / (c.id.to_string() + ".mp4");
  touch(file);
  ok(set_clip_files(lib(), c.id, file, std::nullopt));
  ok(library::clips::delete_clip(lib(), {c.id}, ago(31 * kDay)));
  // Armed after the set-up and just before the pass, so the thread recorded is the one that
  // removes this file during the purge.
  seam->hold_remove_of(file);
  purge();
  EXPECT_FALSE(fs::exists(file));
  // Having a value proves that the removal went through the seam at all. Without that there would
  // be no thread to compare with the pool's.
  ASSERT_TRUE(seam->held_on().has_value());
  EXPECT_EQ(*seam->held_on(), pool_thread());
}

TEST_F(RetentionTest, TrashedSessionsGoAfterTheGrace) {
  // Both sessions ended at the same time, so only the time in the trash separates them: 5 minutes
  // is within the grace, 11 minutes is past it.
  const auto recent = ended_session(root(), a_.id, {10}, ago(kDay));
  const auto old = ended_session(root(), a_.id, {10}, ago(kDay));
  ok(library::sessions::trash_session(lib(), {recent}, ago(5 * kMinute)));
  ok(library::sessions::trash_session(lib(), {old}, ago(11 * kMinute)));
  const auto dir = root() / "sessions" / old.to_string();
  touch(dir / "0.mp4");
  // Capturing starts before the pass, or its removal line would be missed.
  CapturedLog log;
  retain();
  EXPECT_TRUE(session_exists(recent));
  EXPECT_FALSE(session_exists(old));
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(dir); }));
  // The two flags record why a session went. This one is a day old and was trashed, so the log
  // must not call it expired.
  EXPECT_EQ(log.matching({"session removed by retention", "session_id=" + old.to_string(), "expired=false",
                          "trashed=true"})
                .size(),
            1u);
}

TEST_F(RetentionTest, ExpiredSessionsGoUnlessMovingCutFromOrUnplugged) {
  const auto b = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  state().settings.storage.keep_sessions_days = 14;
  refresh();
  // 13 and 15 days lie either side of the 14 days kept.
  const auto young = ended_session(root(), a_.id, {10}, ago(13 * kDay));
  const auto expired = ended_session(root(), a_.id, {10}, ago(15 * kDay));
  const auto moving = ended_session(root(), a_.id, {10}, ago(15 * kDay));
  const auto cut_from = ended_session(root(), a_.id, {10}, ago(15 * kDay));
  const auto unplugged = ended_session(data_dir() / "B", b.id, {10}, ago(15 * kDay));
  // Without a volume, a session counts as the record volume's.
  const auto bare = ended_session(root(), std::nullopt, {10}, ago(15 * kDay));

  // Applied once the sessions exist and before the pass. These three are as old as `expired`, so
  // what is set here is the only thing that can keep them.
  hold_back(moving, cut_from, b);

  CapturedLog log;
  retain();
  EXPECT_TRUE(session_exists(young));
  EXPECT_FALSE(session_exists(expired));
  EXPECT_FALSE(session_exists(bare));
  EXPECT_TRUE(session_exists(moving));
  EXPECT_TRUE(session_exists(cut_from));
  EXPECT_TRUE(session_exists(unplugged));
  EXPECT_EQ(log.matching({"session removed by retention", "session_id=" + expired.to_string(), "expired=true",
                          "trashed=false"})
                .size(),
            1u);
  state().moving_sessions.clear();
}

// A session an older start took in from a folder it did not know (another recorder's, maybe,
// on a shared library folder) is kept for the user: expired, trashed or over the cap, nothing
// of this recorder's own removes it, and its bytes ask nothing of the sessions beside it.
TEST_F(RetentionTest, ASessionFoundOnTheDiskIsNeverRemovedByRetentionAndLeavesOnlyWhenPurged) {
  constexpr std::uint64_t kGb = 1'000'000'000;
  listed(a_.id).cap_bytes = 3 * kGb;
  state().settings.storage.keep_sessions_days = 14;
  // The new cap and keep time are settled before any session is placed.
  settle();
  // Each of the three gives retention a different ground: 30 days against 14 kept, a day in the
  // trash, and 4 GB against a 3 GB cap. `own` has none, being a day old and 1 GB.
  const auto expired = ended_session(root(), a_.id, {kGb}, ago(30 * kDay));
  const auto trashed = ended_session(root(), a_.id, {kGb}, ago(kDay));
  const auto over_cap = ended_session(root(), a_.id, {4 * kGb}, ago(2 * kDay));
  const auto own = ended_session(root(), a_.id, {kGb}, ago(kDay));
  ok(library::sessions::trash_session(lib(), {trashed}, ago(kDay)));
  {
    // The flag is written straight to the database for all sessions but `own`. The inner scope
    // closes this second connection before the state is refreshed and the pass runs.
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("UPDATE sessions SET found = 1 WHERE id <> '" + own.to_string() + "'"), "");
  }
  for (const auto& id : {expired, trashed, over_cap}) touch(root() / "sessions" / id.to_string() / "00000000.mp4");
  refresh();
  retain();
  for (const auto& id : {expired, over_cap}) EXPECT_TRUE(session_exists(id)) << id.to_string();
  // The one the user purged from the trash leaves the library; its folder is not ours to remove.
  EXPECT_FALSE(session_exists(trashed));
  for (const auto& id : {expired, trashed, over_cap})
    EXPECT_TRUE(fs::exists(root() / "sessions" / id.to_string() / "00000000.mp4")) << id.to_string();
  // All four sessions hold 7 GB together, 4 GB over the cap, yet `own` counts for just 1 GB of the
  // 3 allowed.
  EXPECT_TRUE(session_exists(own)) << "the found sessions' bytes take no share of the cap";
}

TEST_F(RetentionTest, AVolumeOverItsCapLosesItsOldestSessionsUntilTheExcessIsCovered) {
  constexpr std::uint64_t kGb = 1'000'000'000;
  listed(a_.id).cap_bytes = 3 * kGb;
  settle();
  // Its 2 GB are split over two segments, so a session's size has to be the sum of its segments.
  const auto first = ended_session(root(), a_.id, {kGb, kGb}, ago(3 * kDay));
  const auto second = ended_session(root(), a_.id, {2 * kGb}, ago(2 * kDay));
  const auto third = ended_session(root(), a_.id, {2 * kGb}, ago(kDay));
  refresh();
  ASSERT_EQ(status_of(a_.id)->used, 6 * kGb);
  // With 6 GB used and a cap of 3 GB, the excess is 3 GB. Removing `first` covers 2 GB, and
  // removing `second` brings that to 4 GB, so the pass stops before `third`. Sessions go whole,
  // which is why 2 GB remain and not 3.
  retain();
  EXPECT_FALSE(session_exists(first));
  EXPECT_FALSE(session_exists(second));
  EXPECT_TRUE(session_exists(third));
  // Read without another refresh, so the pass itself must have updated the usage.
  EXPECT_EQ(state().disk.used_by_ovist, 2 * kGb);
}

TEST_F(RetentionTest, ASessionStillCutFromLeavesItsShareOfTheCapToTheSessionsAfterIt) {
  constexpr std::uint64_t kGb = 1'000'000'000;
  listed(a_.id).cap_bytes = 3 * kGb;
  settle();
  const auto first = ended_session(root(), a_.id, {2 * kGb}, ago(3 * kDay));
  const auto second = ended_session(root(), a_.id, {2 * kGb}, ago(2 * kDay));
  const auto third = ended_session(root(), a_.id, {2 * kGb}, ago(kDay));
  // A pending clip still needs its source, which holds back the oldest session even though it
  // would be first to go.
  auto pending = make_clip(first);
  pending.state = pl::ClipState{pl::ClipPending{}};
  ok(library::clips::insert_clip(lib(), pending));
  refresh();
  ASSERT_EQ(status_of(a_.id)->used, 6 * kGb);
  CapturedLog log;
  // The excess is again 3 GB, but the 2 GB of `first` do not count towards covering it. `second`
  // covers 2 GB and `third` the rest. Had `first` been counted, removing `second` would have been
  // enough and `third` would have stayed.
  retain();
  EXPECT_TRUE(session_exists(first));
  EXPECT_FALSE(session_exists(second));
  EXPECT_FALSE(session_exists(third));
  // Both flags are false when a session goes for the cap alone, which tells this case apart from
  // expiry and trash in the log.
  for (const auto& gone : {second, third})
    EXPECT_EQ(log.matching({"session removed by retention", "session_id=" + gone.to_string(), "expired=false",
                            "trashed=false"})
                  .size(),
              1u);
}

}  // namespace
}  // namespace ovist_recorder::testing
