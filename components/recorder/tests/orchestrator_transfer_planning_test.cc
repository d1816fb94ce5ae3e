// Planning a copy or move of a clip's footage: every refusal with its code and text, each
// leaving no transfer row and publishing nothing; a repeated request answered by the stored
// transfer; and the places completed with this PC's volumes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orchestrator_transfer_support.h"
#include "recorder/volumes/marker.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using api::ErrorCode;
using Ev = st::DaemonEventKinds;

// Sends move and copy commands through the test state and compares the whole answer, either the
// exact error code and text or the transfer itself. Clips for the refusals exist mostly as library
// rows, because a refused request never gets as far as the footage, while the repeated request
// runs a real move first. The refusal test walks one table and checks after each entry that the
// transfers table has not grown, that no event went out and that the state starts the next entry
// with no running transfer. The repeat test lets its move finish, then sends the same transfer id
// again in several forms.
class TransferPlanningTest : public TransferStateTest {
 protected:
  // The count comes back as text, so it is compared with strings such as "1".
  std::string transfer_rows() { return one("SELECT COUNT(*) FROM transfers"); }
  // A clip with a present copy on this PC's volume A, placed by row only.
  pl::Clip clip_on_a(std::vector<pl::MediaPlacement> more = {}, pl::ClipState state = pl::ClipState{pl::ClipReady{}}) {
    // The copy on A always comes first and `more` is appended after it, so a case adds only the
    // placements that make it special. A clip that must have no copy on A cannot be built here.
    auto c = make_clip(session_);
    c.state = std::move(state);
    c.placements.push_back(pl::MediaPlacement{on(a_), pl::PlacementState::present, 10, std::string("sum"), UnixMillis{1}});
    for (auto& p : more) c.placements.push_back(std::move(p));
    ok(library::clips::insert_clip(lib(), c));
    ok(library::clips::set_clip_file(lib(), c.id, data_dir() / "A" / "clips" / (c.id.to_string() + ".mp4")));
    return c;
  }
  static pl::MediaPlacement copy_at(pl::PlacementLocation at, pl::PlacementState state = pl::PlacementState::present) {
    return pl::MediaPlacement{std::move(at), state, 10, std::string("sum"), UnixMillis{1}};
  }
  // With no id given, the request cannot match a stored transfer; only the tests of stored ids
  // pass one.
  static api::Command move_cmd(const pl::Clip& c, pl::PlacementLocation from, pl::PlacementLocation to,
                               std::optional<TransferId> id = std::nullopt) {
    return cmd::MovePlacement{{c.id, std::move(from), std::move(to), id}};
  }
  // Takes no id, so a copy request that repeats a stored id has to be built by hand.
  static api::Command copy_cmd(const pl::Clip& c, pl::PlacementLocation from, pl::PlacementLocation to) {
    return cmd::CopyPlacement{{c.id, std::move(from), std::move(to), std::nullopt}};
  }
};

TEST_F(TransferPlanningTest, EachRefusalHasItsCodeAndTextAndLeavesNoTrace) {
  const auto other = DeviceId::generate();
  // The volume is registered while its marker exists, then the marker goes and the refresh notices
  // it. That order leaves a volume the library knows but which counts as not connected.
  const auto unplugged = add_volume(data_dir() / "C", pl::VolumeRole::overflow);
  fs::remove(data_dir() / "C" / std::string(volumes::kMarkerFile));
  refresh();
  const auto in_cloud = pl::PlacementLocation::cloud();
  const auto elsewhere = pl::PlacementLocation::device(other);

  const auto known = clip_on_a();
  // Same source and target as the first case's request, so only the clip differs there and the
  // refusal must come from comparing clips. This row also means the table holds one transfer from
  // the start.
  pl::Transfer stored_move;
  stored_move.id = TransferId::generate();
  stored_move.clip_id = known.id;
  stored_move.from = on(a_);
  stored_move.to = on(b_);
  stored_move.state = pl::TransferState{pl::TransferDone{}};
  ok(library::transfers::insert_transfer(lib(), stored_move));

  // The command is a function so that each clip is inserted when its case runs, not when the table
  // is built.
  struct Case {
    std::string name;
    std::function<api::Command()> command;
    api::ApiError want;
  };
  const auto conflict = [](std::string m) { return api::ApiError{ErrorCode::conflict, std::move(m)}; };
  const auto bad = [](std::string m) { return api::ApiError{ErrorCode::bad_request, std::move(m)}; };
  const auto unavailable = [](std::string m) { return api::ApiError{ErrorCode::unavailable, std::move(m)}; };
  const std::vector<Case> cases{
      {"another clip under a stored id",
       [&] { return move_cmd(clip_on_a(), on(a_), on(b_), stored_move.id); },
       conflict(fmt::format("transfer {} is another transfer", stored_move.id.to_string()))},
      {"an unknown clip",
       [&] { return move_cmd(make_clip(session_), on(a_), on(b_)); },
       {ErrorCode::not_found, "clip {} does not exist"}},
      {"the same place", [&] { return move_cmd(clip_on_a(), on(a_), on(a_)); },
       bad("source and target are the same location")},
      {"a clip not cut yet",
       [&] { return move_cmd(clip_on_a({}, pl::ClipState{pl::ClipPending{}}), on(a_), on(b_)); },
       conflict("the clip has no finished file yet")},
      {"no copy at the source", [&] { return move_cmd(clip_on_a(), on(b_), on(a_)); },
       conflict(fmt::format("the clip has no copy at {}", on(b_).to_key()))},
      {"a copy being made at the target",
       [&] { return move_cmd(clip_on_a({copy_at(on(b_), pl::PlacementState::copying)}), on(a_), on(b_)); },
       conflict(fmt::format("the clip already has a copy at {}", on(b_).to_key()))},
      {"a transfer of the clip runs",
       [&] {
         // The running transfer is placed in the state alone, without a row, so the row count
         // still shows whether the refused request stored anything.
         const auto c = clip_on_a();
         orch::RunningTransfer entry;
         entry.transfer.id = TransferId::generate();
         entry.transfer.clip_id = c.id;
         state().running_transfers.emplace(entry.transfer.id, std::move(entry));
         return move_cmd(c, on(a_), on(b_));
       },
       conflict("a transfer of this clip is running")},
      {"a copy between this PC's volumes", [&] { return copy_cmd(clip_on_a(), on(a_), on(b_)); },
       bad("this PC keeps one copy of a clip; move it to the other volume instead")},
      {"this PC to another", [&] { return move_cmd(clip_on_a(), on(a_), elsewhere); },
       bad("the cloud runs transfers between PCs and sends each PC its part as peerTransfer")},
      {"another PC to this one", [&] { return move_cmd(clip_on_a({copy_at(elsewhere)}), elsewhere, on(b_)); },
       bad("the cloud runs transfers between PCs and sends each PC its part as peerTransfer")},
      {"another PC to the cloud", [&] { return copy_cmd(clip_on_a({copy_at(elsewhere)}), elsewhere, in_cloud); },
       unavailable("this PC is neither the source nor the target; ask the cloud")},
      {"the source volume unplugged",
       [&] {
         // Built by hand because the clip's one copy must lie on the unplugged volume.
         auto c = make_clip(session_);
         c.placements.push_back(copy_at(on(unplugged)));
         ok(library::clips::insert_clip(lib(), c));
         return move_cmd(c, on(unplugged), on(b_));
       },
       unavailable(fmt::format("volume {} with the clip is not connected", unplugged.id.to_string()))},
      {"the target volume unplugged", [&] { return move_cmd(clip_on_a(), on(a_), on(unplugged)); },
       unavailable(fmt::format("volume {} is not connected", unplugged.id.to_string()))},
      {"an upload without a link", [&] { return copy_cmd(clip_on_a(), on(a_), in_cloud); },
       unavailable("this PC is not linked to Halvane Cloud")},
      {"a download while this PC keeps a copy",
       [&] { return move_cmd(clip_on_a({copy_at(in_cloud)}), in_cloud, on(b_)); },
       conflict(fmt::format("this PC already has a copy at {}", on(a_).to_key()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Count and events are taken before the command is built. The setup inside a command writes
    // straight to the library or the state, so whatever is published afterwards comes from the
    // request.
    const auto rows = transfer_rows();
    (void)published();
    auto command = c.command();
    auto want = c.want;
    // The unknown clip's id exists only once its command is built, so the table carries a literal
    // "{}" that is filled in here. Reading the command as a move relies on that case being one.
    if (want.message == "clip {} does not exist")
      want.message = fmt::format("clip {} does not exist", command.get<cmd::MovePlacement>()->clip_id.to_string());
    EXPECT_EQ(refused(std::move(command)), want);
    EXPECT_EQ(transfer_rows(), rows);
    EXPECT_TRUE(published().empty());
    // Drops the entry the running-transfer case added, so later cases begin without it.
    state().running_transfers.clear();
  }

  // A link does not make this PC a party to a transfer between the cloud and another PC.
  cloud(true);
  // The clip has its copy in the cloud and the link is up, so neither a missing source nor a
  // missing link can be the reason.
  EXPECT_EQ(refused(move_cmd(clip_on_a({copy_at(in_cloud)}), in_cloud, pl::PlacementLocation::device(other))),
            unavailable("this PC is neither the source nor the target; ask the cloud"));
  // Still the one row inserted at the top.
  EXPECT_EQ(transfer_rows(), "1");
}

TEST_F(TransferPlanningTest, ARepeatedRequestAnswersTheStoredTransferAsItStands) {
  // Real footage, since this move has to run to its end.
  const auto clip = footage_clip(4096);
  const auto id = TransferId::generate();
  // A source without a volume is this PC's copy of the clip, stored with its volume.
  const auto here = pl::PlacementLocation::device(self_);
  auto first = answered(move_cmd(clip, here, on(b_), id));
  ASSERT_TRUE(first.is<api::bodies::Transfer>());
  EXPECT_EQ(first.get<api::bodies::Transfer>()->transfer.from, on(a_));
  EXPECT_EQ(stored(id).from, on(a_));
  finish_transfers();
  // Read only after the move has finished, because the later answers are compared with the final
  // row and not with the one first answered.
  const auto done = stored(id);
  ASSERT_TRUE(done.state.is<pl::TransferDone>());
  (void)published();

  // Done, it is answered as stored; a request without the volume matches, and so does the
  // other kind.
  EXPECT_EQ(answered(move_cmd(clip, here, on(b_), id)), api::ResponseBody(api::bodies::Transfer{done}));
  // A copy from A to B is refused as a bad request when it carries no stored id, so this answer
  // shows that the id is looked up before that rule applies.
  EXPECT_EQ(answered(cmd::CopyPlacement{{clip.id, on(a_), on(b_), id}}), api::ResponseBody(api::bodies::Transfer{done}));
  // No event and no running transfer: the repeats only read the row and start no second move.
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(state().running_transfers.empty());
  // A request naming another volume is another transfer.
  EXPECT_EQ(refused(move_cmd(clip, on(a_), pl::PlacementLocation::device(self_, VolumeId::generate()), id)),
            (api::ApiError{ErrorCode::conflict, fmt::format("transfer {} is another transfer", id.to_string())}));
}

}  // namespace
}  // namespace ovist_recorder::testing
