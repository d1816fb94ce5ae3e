// The peer legs' waiting rules and their start.
#include "orchestrator/peer/scheduler.h"

#include "recorder/cloud/handle.h"
#include "recorder/commands/command_errors.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/peer/log_target.h"
#include "orchestrator/state.h"
#include "orchestrator/transfers/file_gate.h"

namespace ovist_recorder::orchestrator::peer {
namespace {

namespace pl = ovist_protocol::library;

// An unset `receiving` counts as not paused.
bool receiving_paused(const StatusState& status_state) {
  return status_state.receiving && *status_state.receiving == ovist_protocol::status::BufferState::paused;
}

// A running recording without a game holds nothing back.
bool recording_a_game(const CaptureState& capture_state) {
  const auto* record = capture::running(capture_state);
  return record && record->game;
}

bool is_fetch(const PeerLegJob& job) { return std::holds_alternative<jobs::Fetch>(job); }

}  // namespace

// No link object and a link that yields no client end in the same refusal.
std::expected<cloud::client::CloudClient, ovist_protocol::api::CommandError> cloud_client(
    const OrchestratorServices& services) {
  if (services.cloud_link)
    if (auto client = cloud::cloud_client(*services.cloud_link)) return std::move(*client);
  return std::unexpected(commands::errors::not_linked());
}

// Both places are searched because a parked leg has no entry in `running_transfers` until
// `start_leg` makes one.
bool has_transfer(const TransferState& transfer_state, const ovist_protocol::ClipId& clip) {
  for (const auto& [id, entry] : transfer_state.running_transfers)
    if (entry.transfer.clip_id == clip) return true;
  for (const auto& leg : transfer_state.waiting_peer_legs)
    if (leg.transfer.clip_id == clip) return true;
  return false;
}

// The pause is tested before the priority, so even a user's fetch waits while receiving is paused.
// A send skips that test and waits only when it is of background priority and a game is being
// recorded.
void start_or_wait(Orchestrator& o, pl::Transfer transfer, PeerLegJob job, pl::TransferPriority priority) {
  const auto id = transfer.id.to_string();
  if (is_fetch(job) && receiving_paused(o)) {
    OVIST_LOG_INFO(kTarget, "transfer waits until the storage box receives again", {"transfer_id", id});
    o.waiting_peer_legs.push_back(WaitingLeg{std::move(transfer), std::move(job)});
    return;
  }
  if (priority == pl::TransferPriority::user || !recording_a_game(o)) {
    start_leg(o, o, std::move(transfer), std::move(job));
    return;
  }
  OVIST_LOG_INFO(kTarget, "transfer waits until the game stops recording", {"transfer_id", id});
  o.waiting_peer_legs.push_back(WaitingLeg{std::move(transfer), std::move(job)});
}

// A parked leg does not carry its priority, so a game being recorded holds back all of them,
// including a user's fetch that was parked for the pause. Otherwise, with fetch A, send B and
// fetch C parked and receiving paused, B starts while A and C stay in that order.
void resume_waiting(Orchestrator& o) {
  if (o.waiting_peer_legs.empty() || recording_a_game(o)) return;
  std::vector<WaitingLeg> go, stay;
  for (auto& leg : o.waiting_peer_legs) {
    if (is_fetch(leg.job) && receiving_paused(o)) stay.push_back(std::move(leg));
    else go.push_back(std::move(leg));
  }
  // The list is replaced before the first start, so no leg is both parked and running.
  o.waiting_peer_legs = std::move(stay);
  for (auto& leg : go) start_leg(o, o, std::move(leg.transfer), std::move(leg.job));
}

void start_leg(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer transfer, PeerLegJob job) {
  const auto id = transfer.id;
  // The peer transfer command refuses legs before parking them when there is no leg task.
  if (!services.peer_leg_task) {
    OVIST_LOG_ERROR(kTarget, "no leg task to start", {"transfer_id", id.to_string()});
    return;
  }
  // A fetch writes through a gate of its own, so that a cancel can stop its writes before it
  // removes the part file from the target volume's folder.
  std::shared_ptr<transfers::FileGate> gate;
  std::optional<std::filesystem::path> target_root;
  if (auto* fetch = std::get_if<jobs::Fetch>(&job)) {
    // The gate wraps the job's own file operations if it has any, else the shared ones, and is
    // then put in their place. The job and the running entry hold the same gate, so shutting it
    // through the entry reaches the leg's writes.
    gate = std::make_shared<transfers::FileGate>(fetch->files ? fetch->files : services.files);
    fetch->files = gate;
    // The folder's parent is taken as the volume's root: `/data/clips` gives `/data`. A send
    // leaves both gate and root unset.
    target_root = fetch->folder.parent_path();
  }
  // The record is copied here because the running entry below needs it too.
  LegInput input{transfer, std::move(job), services.inbox, services.inbox};
  auto task = ovist_runtime::spawn(services.executor, services.peer_leg_task(std::move(input)));
  RunningTransfer entry{std::move(transfer), std::move(task), 0.0f, std::move(gate), std::move(target_root)};
  // Nothing is awaited between the spawn and this line, so the orchestrator's task cannot handle
  // the leg's `TransferDone` before the entry exists, however quickly the leg ends.
  transfer_state.running_transfers.insert_or_assign(id, std::move(entry));
}

}  // namespace ovist_recorder::orchestrator::peer
