// Removing this PC's copy of a clip: the refusals that come before any change, and the order of
// the library transaction and the file delete.
#include <gtest/gtest.h>

#include <fstream>

#include "library_ops_support.h"
#include "orchestrator_seams.h"
#include "support/faulty_file_ops.h"

namespace ovist_recorder::testing {
namespace {

namespace lib_clips = library::clips;
namespace ol = orchestrator::own_copies;
namespace fault = ovist_runtime::files::testing;
using ovist_protocol::api::CommandErrorKind;
using ovist_protocol::status::DaemonEvent;

// Each clip gets a row in a real library and a real file on disk, so a test can check the four
// results of a removal separately: the row, the file, the change log and the daemon event.
class RemovePlacementTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(16);
    events_.emplace(std::move(tx));
    // The receiver exists before any removal runs, so an event sent by one is still waiting when
    // the test looks. Sixteen slots are far more than the single event a test expects.
    rx_.emplace(std::move(rx));
    volume_ = data_dir() / "volume";
    std::filesystem::create_directories(volume_);
    session_ = add_session();
  }
  // Size, hash and time are fixed, so two calls with the same location and state compare equal.
  // The check on the placements left after a removal relies on that.
  pl::MediaPlacement at(pl::PlacementLocation loc, pl::PlacementState state = pl::PlacementState::present) {
    return pl::MediaPlacement{std::move(loc), state, 10, std::nullopt, UnixMillis{5}};
  }
  // A clip with a real file in the volume folder.
  pl::Clip clip_with(std::vector<pl::MediaPlacement> placements) {
    auto c = make_clip(session_);
    c.placements = std::move(placements);
    // The row goes in before set_clip_file(), which updates it by id.
    ok(lib_clips::insert_clip(lib(), c));
    const auto file = volume_ / (c.id.to_string() + ".mp4");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is stored.
    std::ofstream(file) << "mp4";
    ok(lib_clips::set_clip_file(lib(), c.id, file));
    return c;
  }
  // Built from the id and not read from the library, so it still finds the file after a removal
  // has cleared the path in the row.
  std::filesystem::path file_of(const pl::Clip& c) const { return volume_ / (c.id.to_string() + ".mp4"); }
  // Without a given file layer the context gets a FaultyFileOps with no fault chosen, which
  // performs the delete. A test that needs a failing delete passes its own and keeps the pointer
  // to ask whether it fired.
  ol::RemovalContext context(std::set<ClipId> transferring = {},
                             std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr) {
    return ol::RemovalContext{lib(), self_, std::move(transferring), *events_,
                              files ? files : std::make_shared<fault::FaultyFileOps>()};
  }
  std::expected<pl::Clip, ovist_protocol::api::CommandError> remove(const ClipId& id, pl::PlacementLocation loc,
                                                                   ol::RemovalContext ctx) {
    return wait(ol::remove_placement(std::move(ctx), id, std::move(loc)));
  }

  std::optional<ovist_runtime::broadcast::Sender<DaemonEvent>> events_;
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> rx_;
  std::filesystem::path volume_;
  SessionId session_;
  VolumeId vol_ = VolumeId::generate();
};

TEST_F(RemovePlacementTest, RefusalsComeBeforeAnyChange) {
  record_changes();
  // Three placements but one present copy: the cloud's is still copying and the other device's has
  // failed. Neither counts as a copy to fall back on, so the local one is the last.
  const auto only = clip_with({at(pl::PlacementLocation::device(self_, vol_)),
                               at(pl::PlacementLocation::cloud(), pl::PlacementState::copying),
                               at(pl::PlacementLocation::device(DeviceId::generate()), pl::PlacementState::failed)});
  const auto both = clip_with({at(pl::PlacementLocation::device(self_, vol_)), at(pl::PlacementLocation::cloud())});
  const auto unknown = ClipId::generate();
  // The right device with a different volume. A named volume has to match exactly, so this must
  // not find the copy on vol_.
  const auto elsewhere = pl::PlacementLocation::device(self_, VolumeId::generate());
  struct Case {
    ClipId clip;
    pl::PlacementLocation loc;
    std::set<ClipId> transferring;
    CommandErrorKind kind;
    std::string text;
  };
  // Each case reaches a different check. The last uses a clip with two present copies, which could
  // be removed if its id were not in the transferring set.
  const Case cases[] = {
      {unknown, pl::PlacementLocation::device(self_), {}, CommandErrorKind::not_found,
       "clip " + unknown.to_string() + " does not exist"},
      {both.id, elsewhere, {}, CommandErrorKind::not_found,
       "clip " + both.id.to_string() + " has no copy at " + elsewhere.to_key()},
      {only.id, pl::PlacementLocation::device(self_), {}, CommandErrorKind::conflict,
       "this is the last copy of the clip; it can only be moved"},
      {both.id, pl::PlacementLocation::device(self_), {both.id}, CommandErrorKind::conflict,
       "a transfer of this clip is running"},
  };
  // Taken after both inserts, since they write changes of their own.
  const auto before = changes().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = remove(c.clip, c.loc, context(c.transferring));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_TRUE(std::filesystem::exists(file_of(only)));
  EXPECT_TRUE(std::filesystem::exists(file_of(both)));
  EXPECT_EQ(ok(lib_clips::get_clip(lib(), both.id))->clip.placements.size(), 2u);
  EXPECT_EQ(changes().size(), before);
  // A refusal must not announce anything either.
  EXPECT_FALSE(rx_->try_recv().has_value());
}

TEST_F(RemovePlacementTest, RemovingTheLocalCopyDeletesTheFileAndAnnouncesTheClip) {
  record_changes();
  const auto c = clip_with({at(pl::PlacementLocation::device(self_, vol_)), at(pl::PlacementLocation::cloud())});
  const auto before = changes().size();
  // Without a volume: the clip's first copy on this PC.
  auto r = remove(c.id, pl::PlacementLocation::device(self_), context());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->placements, std::vector{at(pl::PlacementLocation::cloud())});
  EXPECT_FALSE(std::filesystem::exists(file_of(c)));
  const auto row = ok(lib_clips::get_clip(lib(), c.id));
  // The path is cleared along with the placement, so the row does not point at a deleted file.
  EXPECT_EQ(row->file, std::nullopt);
  const auto log = changes();
  ASSERT_EQ(log.size(), before + 1);
  // The request named no volume, yet the logged change does: the removal records the placement it
  // found and not the location it was asked for.
  EXPECT_EQ(log.back().get<cat::PlacementRemoved>()->location, pl::PlacementLocation::device(self_, vol_));
  auto event = rx_->try_recv();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(event->is<DaemonEvent::ClipUpdated>());
  // The event carries the same clip as the answer, already without the local copy.
  EXPECT_EQ(event->get<DaemonEvent::ClipUpdated>()->clip, *r);
}

TEST_F(RemovePlacementTest, AFailedDeleteLeavesTheRemovalStanding) {
  const auto c = clip_with({at(pl::PlacementLocation::device(self_, vol_)), at(pl::PlacementLocation::cloud())});
  auto files = std::make_shared<fault::FaultyFileOps>(fault::Op::remove);
  auto r = remove(c.id, pl::PlacementLocation::device(self_, vol_), context({}, files));
  ASSERT_TRUE(r.has_value());
  // Proves that the delete was tried and failed; without this, a file still on disk could also
  // mean that nobody asked for its removal.
  EXPECT_TRUE(files->fired());
  EXPECT_TRUE(std::filesystem::exists(file_of(c)));  // an orphan file, never a row for a deleted one
  EXPECT_EQ(ok(lib_clips::get_clip(lib(), c.id))->clip.placements.size(), 1u);
}

TEST_F(RemovePlacementTest, TheLibraryRechecksTheLastCopyInItsTransaction) {
  const auto c = clip_with({at(pl::PlacementLocation::device(self_, vol_)), at(pl::PlacementLocation::cloud())});
  const auto local = pl::PlacementLocation::device(self_, vol_);
  // The cloud copy goes between the orchestrator's check and the library's removal.
  ok(lib_clips::remove_placement(lib(), c.id, pl::PlacementLocation::cloud()));
  // Calls the library directly, past the orchestrator's own check, so this outcome comes from the
  // recheck inside the transaction. It is a normal result and not a library error, which is why
  // ok() accepts it.
  const auto r = ok(lib_clips::remove_local_copy(lib(), c.id, local));
  EXPECT_EQ(r.outcome, lib_clips::LocalCopyRemoval::last_copy);
  EXPECT_EQ(ok(lib_clips::get_clip(lib(), c.id))->clip.placements.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(file_of(c)));
  // The same removal through the orchestrator now meets its earlier check and ends as a conflict.
  auto refused = remove(c.id, local, context());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CommandErrorKind::conflict);
}

}  // namespace
}  // namespace ovist_recorder::testing
