// The peer transfer command and the legs' waiting rules: the checks on a leg, the confirm step
// with and without a stored record, and when a send or fetch leg starts, with a leg task of the
// test's that only notes its start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orchestrator_transfer_support.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace peer = ::ovist_recorder::orchestrator::peer;
using api::ErrorCode;
using ovist_protocol::status::BufferState;

// Fixture for the peer legs. The leg task it installs moves no bytes and reports no outcome: it
// only appends the transfer's id to `started_`. An accepted leg is therefore seen in one of two
// places, `started_` once its task ran or the state's `waiting_peer_legs` while it is held back,
// and a test that needs a leg to finish must hand the outcome to the state itself.
class PeerTest : public TransferStateTest {
 protected:
  void SetUp() override {
    TransferStateTest::SetUp();
    link();
  }
  // The cloud link and the test's leg task, again after each rebuild.
  void link() {
    cloud(true);
    // The coroutine reaches `this` through the lambda's closure, which is not copied into the
    // coroutine's frame, so the closure kept in the state has to outlive the task; `in` is taken
    // by value and lives in the frame.
    state().peer_leg_task = [this](peer::LegInput in) -> ovist_runtime::Task<void> {
      started_.push_back(in.transfer.id);
      co_return;
    };
  }

  // The step decides the direction. A receive runs from the other PC to this one and names no
  // volume, so the recorder has to choose it; a send or a confirm runs from this PC to the other
  // one's box volume. Each call makes a new transfer id, so repeating a leg means passing the same
  // object again, and following up a transfer means copying its id.
  pl::PeerLeg leg_of(const pl::Clip& clip, pl::PeerStep step, pl::TransferKind kind = pl::TransferKind::copy,
                     pl::TransferPriority priority = pl::TransferPriority::user) {
    pl::PeerLeg leg;
    leg.transfer_id = TransferId::generate();
    leg.clip_id = clip.id;
    leg.kind = kind;
    // Read here because `step` is moved into the leg further down.
    const bool receive = step.is<pl::PeerReceive>();
    leg.from = receive ? pl::PlacementLocation::device(other_) : pl::PlacementLocation::device(self_);
    leg.to = receive ? pl::PlacementLocation::device(self_) : pl::PlacementLocation::device(other_, box_volume_);
    leg.bytes = 4096;
    leg.priority = priority;
    leg.step = std::move(step);
    return leg;
  }
  // The confirmed copy carries the checksum of this PC's copy on A, so that the two agree; when
  // the clip has no placement there, or one without a checksum, it carries none.
  pl::PeerStep confirm_step(const pl::Clip& clip) const {
    const auto* own = pl::find_placement(clip, on(a_));
    return pl::PeerStep{pl::PeerConfirm{pl::MediaPlacement{pl::PlacementLocation::device(other_, box_volume_),
                                                           pl::PlacementState::present, 4096,
                                                           own ? own->checksum : std::nullopt, UnixMillis{7}}}};
  }
  // Uses EXPECT because gtest's ASSERT macros only work in functions that return void. A body of
  // another kind is recorded as a failure and gives an empty transfer, so the caller's checks go
  // on without following a null pointer.
  pl::Transfer transfer_of(const api::ResponseBody& body) {
    const auto* t = body.get<api::bodies::Transfer>();
    EXPECT_NE(t, nullptr);
    return t ? t->transfer : pl::Transfer{};
  }
  api::ResponseBody leg(pl::PeerLeg l) { return answered(cmd::PeerTransfer{std::move(l)}); }
  api::ApiError refused_leg(pl::PeerLeg l) { return refused(cmd::PeerTransfer{std::move(l)}); }
  bool started(const TransferId& id) const { return std::find(started_.begin(), started_.end(), id) != started_.end(); }
  bool parked(const TransferId& id) {
    for (const auto& w : state().waiting_peer_legs)
      if (w.transfer.id == id) return true;
    return false;
  }
  // A capture of the running game in the slot.
  void record_a_game() {
    // The capture must be in the slot before its game is set, since the result of `running` is
    // dereferenced on the next line.
    run_capture(session_, true);
    orch::capture::running(state())->game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "CS2"};
  }
  static api::ApiError bad(std::string m) { return {ErrorCode::bad_request, std::move(m)}; }

  DeviceId other_ = DeviceId::generate();
  VolumeId box_volume_ = VolumeId::generate();
  std::vector<TransferId> started_;
};

TEST_F(PeerTest, ALegIsCheckedBeforeAnythingIsRead) {
  const auto clip = footage_clip(4096);
  const auto send = pl::PeerStep{pl::PeerSend{}};
  auto from_cloud = leg_of(clip, send);
  // Each leg below starts as one that `leg_of` builds for this clip and is then bent in one
  // respect, so each case aims at a single check.
  from_cloud.from = pl::PlacementLocation::cloud();
  auto same_pc = leg_of(clip, send);
  // Another volume of the same PC is still the same PC: it is the devices that must differ, not
  // the whole locations.
  same_pc.to = pl::PlacementLocation::device(self_, b_.id);
  auto receive_elsewhere = leg_of(clip, pl::PeerStep{pl::PeerReceive{clip, "sum"}});
  receive_elsewhere.to = pl::PlacementLocation::device(DeviceId::generate());
  auto send_elsewhere = leg_of(clip, send);
  // Both ends are turned round, which leaves two different PCs. The leg passes as a transfer
  // between PCs and is refused only because sending from `other_` is not this PC's part.
  send_elsewhere.from = pl::PlacementLocation::device(other_);
  send_elsewhere.to = pl::PlacementLocation::device(self_);
  auto stranger = make_clip(session_);
  auto wrong_record = leg_of(clip, pl::PeerStep{pl::PeerReceive{stranger, "sum"}});
  auto confirm_here = leg_of(clip, confirm_step(clip));
  confirm_here.step.get<pl::PeerConfirm>()->placement.location = on(b_);
  auto confirm_copying = leg_of(clip, confirm_step(clip));
  // The location stays right here, on the other PC, so only the state of the copy can cause the
  // refusal.
  confirm_copying.step.get<pl::PeerConfirm>()->placement.state = pl::PlacementState::copying;
  struct Case {
    pl::PeerLeg leg;
    api::ApiError want;
  };
  const std::vector<Case> cases{
      {from_cloud, bad("a transfer between PCs goes from one PC to another")},
      {same_pc, bad("a transfer between PCs needs two PCs")},
      {receive_elsewhere, bad("this part of the transfer belongs to the other PC")},
      {send_elsewhere, bad("this part of the transfer belongs to the other PC")},
      {wrong_record, bad("the leg carries another clip's record")},
      {confirm_here, bad("the confirmed copy must be a present copy on the other PC")},
      {confirm_copying, bad("the confirmed copy must be a present copy on the other PC")},
  };
  (void)published();
  // The whole error is compared, code and message, so a leg stopped by a different check than the
  // intended one fails its case.
  for (const auto& c : cases) EXPECT_EQ(refused_leg(c.leg), c.want) << c.want.message;
  // Looked at once after all the refusals: had one of them stored a transfer, the count would no
  // longer be 0.
  EXPECT_EQ(one("SELECT COUNT(*) FROM transfers"), "0");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(started_.empty());
}

TEST_F(PeerTest, ConfirmingFinishesTheTransferAndAMoveDropsThisPcsRelayedCopy) {
  // A copy: done, stage confirming, this PC's copy untouched; without a record one is made.
  const auto copied = footage_clip(4096);
  auto confirm = leg_of(copied, confirm_step(copied));
  const auto done = transfer_of(leg(confirm));
  EXPECT_TRUE(done.state.is<pl::TransferDone>());
  ASSERT_TRUE(done.peer);
  EXPECT_TRUE(done.peer->stage.is<pl::PeerConfirming>());
  EXPECT_EQ(done.to, pl::PlacementLocation::device(other_, box_volume_));
  EXPECT_EQ(stored(confirm.transfer_id), done);
  EXPECT_TRUE(fs::exists(*row(copied.id).file));
  // The other PC's copy is now among the clip's placements, beside the one on A.
  EXPECT_NE(pl::find_placement(row(copied.id).clip, confirm_step(copied).get<pl::PeerConfirm>()->placement.location),
            nullptr);
  // Repeated, it answers the stored record.
  EXPECT_EQ(transfer_of(leg(confirm)), done);

  // A move whose send reached the relay: this PC's copy goes, file and row.
  const auto moved = footage_clip(4096);
  auto send = leg_of(moved, pl::PeerStep{pl::PeerSend{}}, pl::TransferKind::move);
  const auto sending = transfer_of(leg(send));
  ASSERT_TRUE(started(send.transfer_id));
  // The leg named this PC without a volume; the stored transfer has it filled in with A, where the
  // clip's file lies.
  EXPECT_EQ(sending.from, on(a_));
  // Taken while the row still names the file, because the confirmed move drops this PC's copy and
  // the path is needed afterwards to see that it is gone.
  const auto file = *row(moved.id).file;
  // The test's leg task does nothing, so the send's outcome is handed in here; it brings the
  // stored record to the relayed stage that the confirm step looks for.
  wait(orch::transfers::run(state(), send.transfer_id, orch::transfers::outcomes::Sent{UnixMillis{99}}));
  ASSERT_TRUE(stored(send.transfer_id).peer->stage.is<pl::PeerRelayed>());
  auto confirm_move = leg_of(moved, confirm_step(moved), pl::TransferKind::move);
  // `leg_of` made a new id; only with the send's own id does the confirm step meet the relayed
  // record and may it remove the local copy.
  confirm_move.transfer_id = send.transfer_id;
  const auto finished = transfer_of(leg(confirm_move));
  EXPECT_TRUE(finished.state.is<pl::TransferDone>());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(pl::find_placement(row(moved.id).clip, on(a_)), nullptr);

  // A move confirmed without this PC's relayed send keeps its copy.
  const auto unsent = footage_clip(4096);
  const auto kept = *row(unsent.id).file;
  // This leg keeps its new id, so no relayed send stands behind it. The transfer ends as failed
  // although the other copy arrived, and both the file and its placement on A stay.
  const auto refused_removal = transfer_of(leg(leg_of(unsent, confirm_step(unsent), pl::TransferKind::move)));
  EXPECT_EQ(failure_of(refused_removal),
            "the copy arrived, but removing this PC's copy failed: the confirmed copy does not match this PC's relayed "
            "file");
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_NE(pl::find_placement(row(unsent.id).clip, on(a_)), nullptr);
}

TEST_F(PeerTest, ABackgroundLegWaitsForTheGameToStopRecording) {
  const auto user_clip = footage_clip(4096);
  const auto background_clip = footage_clip(4096);
  record_a_game();
  CapturedLog log;
  auto background = leg_of(background_clip, pl::PeerStep{pl::PeerSend{}}, pl::TransferKind::copy,
                           pl::TransferPriority::background);
  const auto waiting = transfer_of(leg(background));
  EXPECT_TRUE(waiting.state.is<pl::TransferQueued>());
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::orchestrator::peer", "transfer waits until the game stops recording",
                          "transfer_id=" + background.transfer_id.to_string()})
                .size(),
            1u);
  EXPECT_TRUE(parked(background.transfer_id));
  EXPECT_FALSE(started(background.transfer_id));
  // A waiting leg already counts as a transfer of its clip.
  EXPECT_TRUE(peer::has_transfer(state(), background_clip.id));
  // Repeated while it waits: the stored record, nothing started.
  EXPECT_EQ(transfer_of(leg(background)), waiting);
  // The repeated command did not queue the leg a second time.
  EXPECT_EQ(state().waiting_peer_legs.size(), 1u);
  // A user leg starts at once, game or not.
  auto user = leg_of(user_clip, pl::PeerStep{pl::PeerSend{}});
  (void)leg(user);
  EXPECT_TRUE(started(user.transfer_id));

  // A tick looks at the waiting legs but leaves this one, as the game is still being recorded.
  wait(orch::maintenance::tick(state()));
  EXPECT_FALSE(started(background.transfer_id));
  // Emptying the slot by assignment starts nothing in itself; the tick that follows finds no game
  // recording and starts the leg.
  state().capture = orch::capture::slots::Idle{};
  wait(orch::maintenance::tick(state()));
  EXPECT_TRUE(started(background.transfer_id));
  EXPECT_TRUE(state().waiting_peer_legs.empty());
  // The leg task has returned without reporting an outcome, so the transfer still counts as
  // running.
  EXPECT_TRUE(state().running_transfers.contains(background.transfer_id));
  // One line for the whole wait, although the command was repeated and a tick passed while the leg
  // was held.
  EXPECT_EQ(log.matching({"transfer waits"}).size(), 1u);
}

TEST_F(PeerTest, AFetchWaitsWhileTheStorageBoxHasPausedReceiving) {
  rebuild([](orch::OrchestratorDeps& d) { d.receiving = BufferState::paused; });
  refresh();
  link();
  auto clip = make_clip(session_);
  clip.recorded_on = other_;
  CapturedLog log;
  // The leg has user priority, so the pause holds back a user's fetch too, unlike a recording
  // game, which holds back background legs only.
  auto fetch = leg_of(clip, pl::PeerStep{pl::PeerReceive{clip, "abc"}});
  const auto receiving = transfer_of(leg(fetch));
  EXPECT_EQ(receiving.to, on(a_)) << "the record volume takes a fetch without a volume";
  ASSERT_TRUE(receiving.peer);
  EXPECT_TRUE(receiving.peer->stage.is<pl::PeerReceiving>());
  const auto stored_clip = row(clip.id);
  const auto* copying = pl::find_placement(stored_clip.clip, on(a_));
  ASSERT_NE(copying, nullptr);
  // The placement is written when the leg is accepted, with the checksum the step carried, and so
  // exists before the fetch has started.
  EXPECT_EQ(copying->state, pl::PlacementState::copying);
  EXPECT_EQ(copying->checksum, std::optional<std::string>("abc"));
  EXPECT_EQ(log.matching({"INFO", "transfer waits until the storage box receives again",
                          "transfer_id=" + fetch.transfer_id.to_string()})
                .size(),
            1u);
  wait(orch::maintenance::tick(state()));
  EXPECT_FALSE(started(fetch.transfer_id));
  (void)answered(cmd::ResumeReceiving{});
  // The command itself starts the waiting fetch; no tick comes between.
  EXPECT_TRUE(started(fetch.transfer_id));
  EXPECT_TRUE(state().waiting_peer_legs.empty());
}

TEST_F(PeerTest, WithoutALinkOrALegTaskNothingIsWritten) {
  const auto clip = footage_clip(4096);
  state().cloud_link.reset();
  EXPECT_EQ(refused_leg(leg_of(clip, pl::PeerStep{pl::PeerSend{}})),
            (api::ApiError{ErrorCode::unavailable, "this PC is not linked to Halvane Cloud"}));
  // Puts back both the link and the leg task, so that the next refusal can come only from the task
  // removed below.
  link();
  state().peer_leg_task = nullptr;
  EXPECT_EQ(refused_leg(leg_of(clip, pl::PeerStep{pl::PeerSend{}})),
            (api::ApiError{ErrorCode::unavailable, "`peerTransfer` is not available in this build yet"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM transfers"), "0");
}

TEST_F(PeerTest, ACancelledWaitingLegLeavesTheQueue) {
  auto clip = make_clip(session_);
  clip.recorded_on = other_;
  record_a_game();
  // Background priority is what makes this fetch wait for the game; with the default user priority
  // it would start at once.
  auto fetch = leg_of(clip, pl::PeerStep{pl::PeerReceive{clip, "abc"}}, pl::TransferKind::copy,
                      pl::TransferPriority::background);
  (void)leg(fetch);
  ASSERT_TRUE(parked(fetch.transfer_id));
  const auto body = answered(cmd::CancelTransfer{fetch.transfer_id});
  EXPECT_TRUE(transfer_of(body).state.is<pl::TransferCancelled>());
  EXPECT_TRUE(state().waiting_peer_legs.empty());
  // Accepting the fetch gives the clip a copying placement on A; cancelling must take it away
  // again, or the clip would go on listing a copy that never arrives.
  EXPECT_EQ(pl::find_placement(row(clip.id).clip, on(a_)), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::testing
