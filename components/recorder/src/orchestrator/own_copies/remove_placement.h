// Orchestrator operations that combine library work with the orchestrator's own state: removing
// this PC's copy of a clip.
#pragma once

#include <expected>
#include <memory>
#include <set>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/clip.h"
#include "protocol/library/placement.h"
#include "protocol/status/daemon_event.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"
#include "orchestrator/removals/removals.h"

namespace ovist_recorder::orchestrator::own_copies {

// What a removal works with, lent by the caller for the call.
struct RemovalContext {
  library::Library lib;
  ovist_protocol::DeviceId device;
  // The clips of the transfers running now, read once.
  std::set<ovist_protocol::ClipId> transferring;
  ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent> events;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  // Where the file is deleted, and the removals under way it joins; in place when there is no
  // pool.
  ovist_runtime::BlockingPool* blocking = nullptr;
  std::shared_ptr<removals::RemovalsUnderWay> removals{};
};

// Removes this PC's copy of the clip at `location` (a device location of this PC; without a
// volume, the clip's first copy on this PC). Every refusal comes before any change; then the
// library forgets the copy in one transaction, and only then is the file deleted on the pool,
// waited for a short while only (a failure is logged and the removal stands). Publishes `clipUpdated` with the clip as stored.
ovist_runtime::Task<std::expected<ovist_protocol::library::Clip, ovist_protocol::api::CommandError>> remove_placement(
    RemovalContext ctx, ovist_protocol::ClipId clip, ovist_protocol::library::PlacementLocation location);

}  // namespace ovist_recorder::orchestrator::own_copies
