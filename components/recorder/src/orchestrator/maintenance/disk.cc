// The disk probe and the disk-full guard.
#include "orchestrator/maintenance/disk.h"

#include <algorithm>

#include "protocol/json.h"
#include "recorder/library/sessions.h"
#include "recorder/volumes/footage_folder.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/maintenance/log_target.h"
#include "orchestrator/volume_upkeep/record_volume.h"
#include "orchestrator/volume_upkeep/refresh.h"

namespace ovist_recorder::orchestrator::maintenance {
namespace {

namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
namespace vol = volumes;

// Measures the recording drive into o.disk and moves o.capture in or out of a disk-full block.
// probe_disk refreshes the volume statuses and the drive figures; judged_free picks one of those
// stored numbers without touching the disk, and guard_disk compares it with the reserve. An
// unknown or disconnected volume gives no number rather than 0, so an absent drive is not taken
// for a full one.
std::optional<std::uint64_t> connected_free(const VolumeState& volume_state,
                                            const std::optional<ovist_protocol::VolumeId>& id) {
  if (!id) return std::nullopt;
  for (const auto& s : volume_state.volume_statuses)
    if (s.id == *id && s.connected) return s.free;
  return std::nullopt;
}

}  // namespace

ovist_runtime::Task<void> probe_disk(Orchestrator& o) {
  co_await volume_upkeep::refresh(o);
  const auto folder = volume_upkeep::record_volume_root(o, o, o);
  o.disk.path = folder.string();

  using Space = ovist_runtime::files::IoResult<vol::DriveSpace>;
  struct Measured {
    ovist_runtime::files::IoResult<void> made;
    Space space;
  };
  // Captures copies instead of o or references to locals, because a job that misses its deadline
  // may still be running after this coroutine has moved on.
  auto measure = [files = o.files, mounts = o.mounts, disk = o.disk_space, folder]() -> Measured {
    // Creation comes first so that the folder can exist when its space is read; the space is read
    // even if creation failed, and the two results are logged apart.
    auto made = vol::create_footage_folder(*files, mounts.get(), folder);
    return Measured{std::move(made), disk->space(folder)};
  };
  std::optional<Measured> measured;
  if (o.blocking) {
    // Within the volumes' deadline: a drive that does not answer keeps its last figures.
    using Calls = volume_upkeep::VolumeCalls;
    // The folder is part of the key, so silence is tracked per folder and a changed recording
    // folder starts afresh.
    const auto key = "drive:" + folder.string();
    const auto until = Calls::Clock::now() + std::chrono::duration_cast<Calls::Clock::duration>(o.config.volume_deadline);
    measured = co_await Calls::finish(o.volume_calls.start(*o.blocking, key, std::move(measure)), until);
    if (!measured) {
      if (o.volume_calls.newly_silent(key))
        OVIST_LOG_WARN(kTarget, "the recording drive does not answer in time; its last figures stay", {"dir", folder.string()});
    } else {
      (void)o.volume_calls.answers_again(key);
    }
  } else {
    // Without a pool the measurement runs inline, with no deadline.
    measured = measure();
  }
  if (measured) {
    if (!measured->made)
      OVIST_LOG_WARN(kTarget, "cannot create library directory", {"dir", folder.string()},
                     {"err", measured->made.error().message});
    // Free and total change together, so they come from the same reading.
    if (measured->space) {
      o.disk.free = measured->space->free;
      o.disk.total = measured->space->total;
    } else {
      OVIST_LOG_WARN(kTarget, "cannot read free disk space", {"err", measured->space.error().message});
    }
  }

  // Independent of the drive: this runs even when the measurement above timed out.
  auto used = co_await library::sessions::storage_total(o.library);
  if (used) o.disk.used_by_ovist = used->value;
  else OVIST_LOG_WARN(kTarget, "cannot compute library usage", {"err", used.error().message()});
}

// Falls through the candidates in order. With a capture running on a disconnected volume and a
// connected target with 50 GB free, the answer is 50 GB; o.disk.free counts only when neither
// gives a number.
std::uint64_t judged_free(const Orchestrator& o) {
  if (capture::running(o))
    if (auto free = connected_free(o, o.recording_volume)) return *free;
  if (auto free = connected_free(o, o.record_target)) return *free;
  return o.disk.free;
}

ovist_runtime::Task<void> guard_disk(Orchestrator& o) {
  const std::uint64_t free = judged_free(o);
  const std::uint64_t reserve = o.config.min_free_bytes;
  // Points into o.capture, so it must not be read after the assignments to o.capture below.
  const auto* blocked = std::get_if<capture::slots::Blocked>(&o.capture);
  // Strictly below: with a reserve of 10 GB, 9 GB blocks, while exactly 10 GB lifts an existing
  // block.
  if (free < reserve) {
    // An existing DiskFull block is not in this list, so repeated passes on a full disk neither
    // log again nor replace the problem.
    const bool stops = std::holds_alternative<capture::slots::Idle>(o.capture) ||
                       std::holds_alternative<capture::slots::Starting>(o.capture) ||
                       std::holds_alternative<capture::slots::Running>(o.capture) ||
                       (blocked && blocked->problem.is<st::Problem::CaptureLost>());
    if (!stops) co_return;
    st::Problem full{st::Problem::DiskFull{ovist_protocol::Bytes{free}, ovist_protocol::Bytes{reserve}}};
    OVIST_LOG_WARN(kTarget, "stopping: disk is full", {"problem", ovist_protocol::json::debug_form(full)});
    (void)capture::take_capture(o, o);
    o.capture = capture::slots::Blocked{std::move(full)};
    co_return;
  }
  // Lifts only the block this guard sets; blocks for other problems stay.
  if (blocked && blocked->problem.is<st::Problem::DiskFull>()) {
    OVIST_LOG_INFO(kTarget, "disk space recovered");
    // Set before auto_start, so that it finds the slot idle rather than still blocked.
    o.capture = capture::slots::Idle{};
    co_await capture::auto_start(o);
  }
}

}  // namespace ovist_recorder::orchestrator::maintenance
