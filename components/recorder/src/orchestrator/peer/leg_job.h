// The work of one peer leg, the part of a transfer between two PCs that this PC carries out
// through the cloud relay: sending its copy, or fetching the other PC's. The peer transfer
// command builds it, the orchestrator parks or starts it, and the leg task carries it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "protocol/library/transfer.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/inbox/message.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::peer {

namespace jobs {

// This PC's file goes up to the relay, paced by the link's upload pacer.
struct Send {
  cloud::client::CloudClient client;
  std::filesystem::path file;
  std::optional<std::string> checksum;
  std::shared_ptr<cloud::upload::pace::Pacer> pacer;
  // What the waits between attempts sleep on; none: the system's clock.
  std::shared_ptr<cloud::Clock> clock;
};

// The file comes down from the relay into `folder` and must hash to `sha256`; a body longer
// than the transfer's `bytes` is refused as it arrives.
struct Fetch {
  cloud::client::CloudClient client;
  std::filesystem::path folder;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::shared_ptr<cloud::Clock> clock;
  // Where the part file is written; none: the real files. A started leg gets a gate here, which
  // cancelling shuts before it removes the part file.
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

}  // namespace jobs

using PeerLegJob = std::variant<jobs::Send, jobs::Fetch>;

// A leg that waits for its start, in the order it was parked.
struct WaitingLeg {
  ovist_protocol::library::Transfer transfer;
  PeerLegJob job;
};

// What a leg task gets: the record, the job, and the orchestrator's channel twice, for its
// progress (offered without waiting) and its one `TransferDone`.
struct LegInput {
  ovist_protocol::library::Transfer transfer;
  PeerLegJob job;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> progress;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> done;
};

// The leg task the orchestrator spawns for a started leg.
using LegTask = std::function<ovist_runtime::Task<void>(LegInput)>;

}  // namespace ovist_recorder::orchestrator::peer
