// Peer legs as the orchestrator runs them, with the real leg task, linked to the stand-in's relay:
// a send leg's record from sending to relayed, a fetch held while the storage box pauses and put
// in place once it resumes, and a cancelled fetch's part file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "cloud_support.h"
#include "orchestrator_transfer_support.h"
#include "orchestrator_seams.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using ovist_protocol::status::BufferState;
using ovist_runtime::testing::CapturedLog;

// The plan route shows whether a send was started, the fetch route whether a held transfer has
// already gone to the relay.
constexpr std::string_view kRelayPlanRoute = "POST /v1/transfers/{id}/relay/upload";
constexpr std::string_view kRelayFetchRoute = "GET /v1/transfers/{id}/relay";

// Sends peer transfer commands to the orchestrator and lets its real leg task talk to a local
// relay. link() gives the state a cloud link with this device's token, leg_of() and relayed_clip()
// build the legs, and send() returns the record the orchestrator answers with. Tests then compare
// the stored transfer, the clip's placement, the files on disk and the relay's requests. A test
// that rebuilds the state has to link it again.
class PeerRelayTest : public TransferStateTest {
 protected:
  void SetUp() override {
    TransferStateTest::SetUp();
    link();
  }
  // The state's cloud link, to the stand-in; its waits between attempts pass at once.
  void link() {
    auto [tx, rx] = ovist_runtime::broadcast::channel<st::DaemonEvent>(16);
    library::cloud_link::CloudLink stored{cloud_.url(), token_, cloud_.url()};
    cloud::CloudHandle::Init init{lib(), std::move(tx), self_, std::move(stored), data_dir() / "logs",
                                  ovist_protocol::settings::DeviceRole::recorder, false, nullptr};
    // The clock that moves at once and the runtime's blocking pool have to be set before the
    // handle is created, as the settings are moved into it.
    init.clock = clock_;
    init.blocking = &rt_.blocking();
    state().cloud_link = cloud::CloudHandle::create(std::move(init));
  }

  pl::PeerLeg leg_of(const pl::Clip& clip, pl::PeerStep step, std::uint64_t bytes) {
    pl::PeerLeg leg;
    leg.transfer_id = TransferId::generate();
    leg.clip_id = clip.id;
    leg.kind = pl::TransferKind::copy;
    // The direction is read before the step is moved into the leg below. A receive runs from the
    // other device to this one, a send the other way round.
    const bool receive = step.is<pl::PeerReceive>();
    leg.from = receive ? pl::PlacementLocation::device(other_) : pl::PlacementLocation::device(self_);
    leg.to = receive ? pl::PlacementLocation::device(self_) : pl::PlacementLocation::device(other_);
    leg.bytes = bytes;
    leg.priority = pl::TransferPriority::user;
    leg.step = std::move(step);
    return leg;
  }
  pl::Transfer send(const pl::PeerLeg& leg) {
    auto body = answered(cmd::PeerTransfer{leg});
    const auto* t = body.get<api::bodies::Transfer>();
    EXPECT_NE(t, nullptr);
    // A wrong kind of answer is reported by the check above and gives an empty transfer, so the
    // test goes on without a null pointer.
    return t ? t->transfer : pl::Transfer{};
  }
  // A clip recorded on the other PC, with the bytes the relay holds for the leg.
  std::pair<pl::Clip, pl::PeerLeg> relayed_clip(const std::string& bytes) {
    auto clip = make_clip(session_);
    clip.recorded_on = other_;
    // The leg carries the checksum and size of the same bytes the relay is given under the leg's
    // transfer id, so an undisturbed fetch matches.
    auto leg = leg_of(clip, pl::PeerStep{pl::PeerReceive{clip, checksum::sha256_hex(bytes)}}, bytes.size());
    cloud_.relay_bytes(leg.transfer_id.to_string(), bytes);
    return {clip, leg};
  }
  fs::path clips_folder() const { return data_dir() / "A" / "clips"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CloudStandIn cloud_;
  // Registers this device with the cloud, so the cloud has to be declared first.
  std::string token_ = cloud_.add_device(self_);
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
  DeviceId other_ = DeviceId::generate();
};

TEST_F(PeerRelayTest, ASendLegEndsRelayedAndARepeatedSendAnswersTheStoredRecord) {
  const auto clip = footage_clip(2u << 20);
  cloud_.relay_expiry(1'800'000'000'000);
  const auto leg = leg_of(clip, pl::PeerStep{pl::PeerSend{}}, 2u << 20);
  const auto sending = send(leg);
  // The answer comes back while the transfer is still queued, but its peer stage already says
  // sending.
  EXPECT_TRUE(sending.state.is<pl::TransferQueued>());
  ASSERT_TRUE(sending.peer);
  EXPECT_TRUE(sending.peer->stage.is<pl::PeerSending>());
  finish_transfers();

  const auto relayed = stored(leg.transfer_id);
  ASSERT_TRUE(relayed.peer);
  const auto* stage = relayed.peer->stage.get<pl::PeerRelayed>();
  ASSERT_NE(stage, nullptr) << ovist_protocol::json::debug_form(relayed);
  EXPECT_EQ(stage->expires_at.value, 1'800'000'000'000);
  ASSERT_TRUE(cloud_.object(CloudStandIn::relay_path(leg.transfer_id.to_string())));
  EXPECT_EQ(cloud_.object(CloudStandIn::relay_path(leg.transfer_id.to_string()))->bytes, read(*row(clip.id).file));

  // The count is taken before the same leg is sent again. The unchanged count, the equal record
  // and the empty list of running transfers show that the repeat starts no work.
  const auto plans = cloud_.requests(kRelayPlanRoute).size();
  EXPECT_EQ(send(leg), relayed);
  EXPECT_TRUE(state().running_transfers.empty());
  EXPECT_EQ(cloud_.requests(kRelayPlanRoute).size(), plans);
}

TEST_F(PeerRelayTest, AFetchOnAPausedStorageBoxWaitsAndThenArrivesWhole) {
  // The rebuilt state starts out paused and without the link made in SetUp, which is why link() is
  // called again before the leg is sent.
  rebuild([](orch::OrchestratorDeps& d) { d.receiving = BufferState::paused; });
  refresh();
  link();
  const auto bytes = footage_bytes((3u << 20) + 11, 5);
  auto [clip, leg] = relayed_clip(bytes);
  CapturedLog log;
  const auto receiving = send(leg);
  EXPECT_TRUE(receiving.state.is<pl::TransferQueued>());
  EXPECT_EQ(log.matching({"transfer waits until the storage box receives again",
                          "transfer_id=" + leg.transfer_id.to_string()})
                .size(),
            1u);
  // A maintenance tick is a chance to start queued transfers; the paused box has to hold this one
  // back, so no request reaches the relay.
  wait(orch::maintenance::tick(state()));
  EXPECT_TRUE(cloud_.requests(kRelayFetchRoute).empty());

  (void)answered(cmd::ResumeReceiving{});
  finish_transfers();
  const auto sha = checksum::sha256_hex(bytes);
  EXPECT_TRUE(stored(leg.transfer_id).state.is<pl::TransferDone>());
  const auto now = row(clip.id);
  // A fetched file counts as arrived once the clip has a present placement on the box with the
  // checksum and size of the source.
  const auto* placed = pl::find_placement(now.clip, on(a_));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->state, pl::PlacementState::present);
  EXPECT_EQ(placed->checksum, std::optional<std::string>(sha));
  EXPECT_EQ(placed->bytes, bytes.size());
  const auto file = clips_folder() / fmt::format("{}-{}.mp4", clip.id.to_string(), leg.transfer_id.to_string());
  EXPECT_EQ(now.file, std::optional<fs::path>(file));
  EXPECT_EQ(read(file), bytes);
  EXPECT_TRUE(part_names(data_dir()).empty());
}

TEST_F(PeerRelayTest, ACancelledFetchLeavesNoPartFile) {
  auto [clip, leg] = relayed_clip(footage_bytes(1u << 20));
  // The relay takes the request but holds its answer, so the fetch is surely still running when it
  // is cancelled.
  cloud_.fault(std::string(kRelayFetchRoute), StandInFault{.hold = true});
  (void)send(leg);
  const auto part = clips_folder() / fmt::format("{}-{}.part", clip.id.to_string(), leg.transfer_id.to_string());
  // Waiting for the request makes sure the leg is under way; the part file has to exist by then,
  // or its absence later would show nothing.
  ASSERT_TRUE(cloud_.wait_requests(kRelayFetchRoute, 1, std::chrono::seconds(30)));
  ASSERT_TRUE(fs::exists(part));
  const auto body = answered(cmd::CancelTransfer{leg.transfer_id});
  const auto* t = body.get<api::bodies::Transfer>();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->transfer.state.is<pl::TransferCancelled>());
  // The cancel is answered while its clean-up still runs beside the orchestrator.
  ASSERT_EQ(state().stopping_transfers.count(leg.transfer_id), 1u);
  // The part file is removed by that clean-up, so looking for it earlier could still find it.
  ASSERT_TRUE(eventually_holds([&] { return state().stopping_transfers.at(leg.transfer_id).cleanup.is_finished(); }));
  EXPECT_FALSE(fs::exists(part));
  // The relay is released only after the file check, so the part file went away because of the
  // cancel and not because the fetch ended.
  cloud_.release();
  EXPECT_EQ(pl::find_placement(row(clip.id).clip, on(a_)), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::testing
