// The placement and transfer commands at the dispatch: removing this PC's copy, listing the
// transfers, and cancelling one wherever it is, a move cancelled midway leaving nothing of its
// copy behind once its file call under way has returned, without the cancel waiting for that call.
#include <gtest/gtest.h>

#include <fmt/format.h>


#include "orchestrator_transfer_support.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using api::ErrorCode;
using Ev = st::DaemonEventKinds;

class PlacementCommandsTest : public TransferStateTest {
 protected:
  static pl::MediaPlacement in_cloud() {
    return pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 10, std::string("sum"),
                              UnixMillis{1}};
  }
  pl::Clip with_cloud_copy(std::size_t bytes = 4096) {
    const auto c = footage_clip(bytes);
    ok(library::clips::set_placement(lib(), c.id, in_cloud()));
    return c;
  }
};

TEST_F(PlacementCommandsTest, RemovingThisPcsCopyNeedsAnotherPresentCopy) {
  const auto only = footage_clip(100);
  const auto kept = with_cloud_copy();
  const auto busy = with_cloud_copy();
  orch::RunningTransfer entry;
  entry.transfer.id = TransferId::generate();
  entry.transfer.clip_id = busy.id;
  state().running_transfers.emplace(entry.transfer.id, std::move(entry));
  const auto here = pl::PlacementLocation::device(self_);
  struct Case {
    api::Command command;
    api::ApiError want;
  };
  const Case cases[] = {
      {cmd::RemovePlacement{only.id, here},
       {ErrorCode::conflict, "this is the last copy of the clip; it can only be moved"}},
      {cmd::RemovePlacement{kept.id, on(b_)},
       {ErrorCode::not_found, fmt::format("clip {} has no copy at {}", kept.id.to_string(), on(b_).to_key())}},
      {cmd::RemovePlacement{busy.id, here}, {ErrorCode::conflict, "a transfer of this clip is running"}},
  };
  (void)published();
  for (const auto& c : cases) EXPECT_EQ(refused(c.command), c.want) << c.want.message;
  EXPECT_TRUE(published().empty());
  for (const auto& c : {only, kept, busy}) EXPECT_TRUE(fs::exists(*row(c.id).file));
  state().running_transfers.clear();

  // With the cloud's copy present, this PC's goes: its file, its row, and the clip says so.
  const auto file = *row(kept.id).file;
  const auto body = answered(cmd::RemovePlacement{kept.id, here});
  const auto* answered_clip = body.get<api::bodies::Clip>();
  ASSERT_NE(answered_clip, nullptr);
  ASSERT_EQ(answered_clip->clip.placements.size(), 1u);
  EXPECT_EQ(answered_clip->clip.placements[0].location, pl::PlacementLocation::cloud());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(row(kept.id).file);
  const auto events = published();
  ASSERT_EQ(tags(events), std::vector<std::string>{"clipUpdated"});
  EXPECT_EQ(events[0].get<Ev::ClipUpdated>()->clip, answered_clip->clip);

  // Another PC's copy is refused before the library is read.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("DROP TABLE clip_placements"), "");
  EXPECT_EQ(refused(cmd::RemovePlacement{kept.id, pl::PlacementLocation::device(DeviceId::generate())}),
            (api::ApiError{ErrorCode::unavailable, "copies on other PCs are removed by that PC or through the cloud"}));
}

TEST_F(PlacementCommandsTest, TheListHoldsTheTwoHundredNewestTransfers) {
  for (int i = 0; i < 205; ++i) {
    pl::Transfer t;
    t.id = numbered<TransferId>(i);
    t.clip_id = ClipId::generate();
    t.created_at = UnixMillis{1000 + i};
    t.updated_at = t.created_at;
    ok(library::transfers::insert_transfer(lib(), t));
  }
  const auto body = answered(cmd::ListTransfers{});
  const auto& list = body.get<api::bodies::Transfers>()->transfers;
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().id, numbered<TransferId>(204));
  EXPECT_EQ(list.back().id, numbered<TransferId>(5));
}

TEST_F(PlacementCommandsTest, AMoveCancelledMidwayLeavesNoPartOfItsCopy) {
  auto holding = std::make_shared<HoldingOps>();
  files_ = holding;
  rebuild();
  refresh();
  const auto clip = footage_clip((1u << 20) + 3);
  const auto before = files_below(data_dir() / "A");
  const auto source_row = row(clip.id);
  const auto id = TransferId::generate();
  // The video's final rename waits: the copy is complete but for its name.
  holding->hold_rename_to(data_dir() / "B" / "clips" / orch::transfers::transfer_file_name(clip.id, id, "mp4"));
  (void)answered(cmd::MovePlacement{{clip.id, on(a_), on(b_), id}});
  ASSERT_TRUE(eventually_holds([&] { return holding->holding(); }));
  EXPECT_TRUE(fs::exists(derivatives::clip_folder(data_dir() / "B", clip.id)));
  (void)published();

  // The cancel is answered while the copy's rename still runs: the owner task does not wait for
  // it. Until the clean-up has run, the clip takes no new transfer.
  const auto body = answered(cmd::CancelTransfer{id});
  EXPECT_TRUE(holding->holding());
  const auto& cancelled = body.get<api::bodies::Transfer>()->transfer;
  EXPECT_TRUE(cancelled.state.is<pl::TransferCancelled>());
  EXPECT_TRUE(state().running_transfers.empty());
  EXPECT_EQ(refused(cmd::MovePlacement{{clip.id, on(a_), on(b_), std::nullopt}}),
            (api::ApiError{ErrorCode::conflict, "a transfer of this clip is running"}));
  ASSERT_EQ(state().stopping_transfers.size(), 1u);
  EXPECT_FALSE(state().stopping_transfers.at(id).cleanup.is_finished());

  // The rename returns after the cancel; what it names must go too.
  holding->release();
  ASSERT_TRUE(eventually_holds([&] { return state().stopping_transfers.at(id).cleanup.is_finished(); }));
  EXPECT_EQ(files_below(data_dir() / "B" / "clips"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(files_below(data_dir() / "B" / "thumbnails"), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(fs::exists(derivatives::clip_folder(data_dir() / "B", clip.id)));
  EXPECT_TRUE(part_names(data_dir()).empty());
  EXPECT_EQ(files_below(data_dir() / "A"), before);
  const auto now = row(clip.id);
  EXPECT_EQ(now.file, source_row.file);
  ASSERT_EQ(now.clip.placements.size(), 1u);
  EXPECT_EQ(now.clip.placements[0].location, on(a_));
  const auto events = published();
  EXPECT_EQ(tags(events), (std::vector<std::string>{"clipUpdated", "transferUpdated"}));
  // The aborted task sends nothing more that changes the clip.
  (void)pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(stored(id).state.is<pl::TransferCancelled>());
  EXPECT_EQ(row(clip.id).clip.placements.size(), 1u);
}

TEST_F(PlacementCommandsTest, CancellingWhatNoTaskServes) {
  const auto unknown = TransferId::generate();
  EXPECT_EQ(refused(cmd::CancelTransfer{unknown}),
            (api::ApiError{ErrorCode::not_found, fmt::format("transfer {} does not exist", unknown.to_string())}));
  pl::Transfer t;
  t.id = TransferId::generate();
  t.clip_id = footage_clip(100).id;
  t.from = on(a_);
  t.to = on(b_);
  ok(library::clips::set_placement(lib(), t.clip_id, pl::MediaPlacement{on(b_), pl::PlacementState::copying, 100, {}, {}}));
  for (const auto& finished : {pl::TransferState{pl::TransferDone{}}, pl::TransferState{pl::TransferFailed{"x"}},
                               pl::TransferState{pl::TransferCancelled{}}}) {
    t.state = finished;
    ok(library::transfers::insert_transfer(lib(), t));
    EXPECT_EQ(refused(cmd::CancelTransfer{t.id}),
              (api::ApiError{ErrorCode::conflict, fmt::format("transfer {} has already finished", t.id.to_string())}));
  }
  // A stored queued row that no task of this run serves is cancelled; its placement is left.
  t.state = pl::TransferState{pl::TransferQueued{}};
  ok(library::transfers::insert_transfer(lib(), t));
  (void)published();
  const auto body = answered(cmd::CancelTransfer{t.id});
  EXPECT_TRUE(body.get<api::bodies::Transfer>()->transfer.state.is<pl::TransferCancelled>());
  EXPECT_TRUE(stored(t.id).state.is<pl::TransferCancelled>());
  EXPECT_EQ(tags(published()), std::vector<std::string>{"transferUpdated"});
  EXPECT_NE(pl::find_placement(row(t.clip_id).clip, on(b_)), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::testing
