// The orchestrator's table of running clip jobs (cuts, thumbnails, exports) and what each entry
// keeps: the job record, its task, when it was queued and started, and the segment leases that
// keep its input from eviction until its work has ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/index.h"
#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::transfers {
class FileGate;
}  // namespace ovist_recorder::orchestrator::transfers

namespace ovist_recorder::orchestrator::clips {

using MonoClock = std::chrono::steady_clock;

enum class ClipJobKind { cut, thumbnail, export_ };
// "cut", "thumbnail", "export".
std::string_view job_kind_name(ClipJobKind kind);

// The clip or session a job belongs to.
using JobTarget = std::variant<ovist_protocol::ClipId, ovist_protocol::SessionId>;

// Leases on a job's input segments. Shared by the job's entry and by the job's work, so the
// segments stay until both have let go: an aborted task's blocking work may still be reading.
struct JobLeases {
  std::vector<ovist_engine::index::SegmentLease> leases;
};

struct ClipJobEntry {
  ovist_protocol::jobs::Job job;
  ovist_runtime::JoinHandle<void> task;
  MonoClock::time_point queued_at;
  std::optional<MonoClock::time_point> started_at;
  ClipJobKind kind = ClipJobKind::cut;
  std::optional<JobTarget> target;
  std::shared_ptr<JobLeases> leases;
  std::optional<float> last_progress;
  // A session download's working folder and the gate in front of its file work: cancelling the
  // job shuts the gate and removes the folder.
  std::optional<std::filesystem::path> working{};
  std::shared_ptr<transfers::FileGate> gate{};
  // An export's output without the extension its backend adds.
  std::optional<std::filesystem::path> output{};
};

// A cancelled export whose work may still put its file in place: the file goes once the work
// has let go of its leases.
struct GivenUpExport {
  std::filesystem::path output;
  std::weak_ptr<JobLeases> work;
};

using JobTable = std::map<ovist_protocol::JobId, ClipJobEntry>;

}  // namespace ovist_recorder::orchestrator::clips
