// The recorder's picture of its recording drive and the disk-full guard. The probe refreshes the
// volumes, then measures the folder recording uses and what the library holds; it runs in every
// maintenance pass, before a recording starts and after a settings change. The guard blocks the
// recorder with `diskFull` below the free-space reserve and lifts the block once space is back.
// Orchestrator task only; logs under ovist_recorder::orchestrator::maintenance.
#pragma once

#include <cstdint>

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::maintenance {

// Refreshes the volumes, then fills `disk`: the path of `record_volume_root` (created when
// missing, never under an unmounted removable root), its drive's free and total bytes, and the
// library's footage bytes. Failures are logged and leave the previous figures.
ovist_runtime::Task<void> probe_disk(Orchestrator& state);

// The free bytes that decide whether recording may go on: the recording volume's while a capture
// runs on a connected one, else `record_target`'s while it is connected, else the probe's.
std::uint64_t judged_free(const Orchestrator& state);

// Below the reserve, a waiting, capturing or capture-lost recorder is stopped and blocked with
// `diskFull` {free, needed} (WARN "stopping: disk is full"); a paused or otherwise blocked one is
// left. Once there is space again a `diskFull` block ends (INFO "disk space recovered") and
// automatic recording decides afresh.
ovist_runtime::Task<void> guard_disk(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::maintenance
