// The derivative work the orchestrator schedules: two first-in-first-out queues (clip
// derivatives before session derivatives) and the one derivative run in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/quantities.h"
#include "runtime/task.h"

namespace ovist_engine::index {
class SegmentIndex;
}  // namespace ovist_engine::index

namespace ovist_recorder::orchestrator::derivative_runs {

struct DerivativeJob {
  // filmstrip, peaks or pickPoster.
  ovist_protocol::jobs::JobSpec spec;
  ovist_protocol::jobs::DerivativeOwner owner;
  // The clip's file; none for a session derivative, whose source is a segment.
  std::optional<std::filesystem::path> source_file;
  std::filesystem::path output_dir;
  // The source's media length.
  ovist_protocol::MediaTime duration{};
  // A session derivative's segments.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index = nullptr;
};

// The kind a job reports in logs and events.
ovist_protocol::jobs::DerivativeKind derivative_kind(const ovist_protocol::jobs::JobSpec& spec);

struct RunningDerivative {
  std::chrono::steady_clock::time_point started_at;
  ovist_runtime::JoinHandle<void> task;
  std::uint64_t ticket = 0;
  ovist_protocol::jobs::DerivativeOwner owner;
  ovist_protocol::jobs::DerivativeKind kind = ovist_protocol::jobs::DerivativeKind::filmstrip;
  // Where the run writes, and what asks its work to stop.
  std::filesystem::path output_dir;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// A folder to be removed once no run writes into it any more, and what a failure tells.
struct FolderRemoval {
  std::filesystem::path folder;
  std::function<void(const std::string&)> on_failure;
};

// A run whose owner's work was dropped: asked to stop, its outcome ignored when it comes. Its
// work goes on on the backend's threads until then, so the folders it writes into are removed
// only once it has ended, and the next run waits for it.
struct EndingDerivative {
  std::uint64_t ticket = 0;
  ovist_runtime::JoinHandle<void> task;
  std::filesystem::path output_dir;
  std::vector<FolderRemoval> removals;
};

struct DerivativeQueues {
  std::deque<DerivativeJob> clips;
  std::deque<DerivativeJob> sessions;
  std::optional<RunningDerivative> running;
  // At most one: no run starts while a dropped one is still ending.
  std::optional<EndingDerivative> ending;
  // Numbers the runs; the first gets 1.
  std::uint64_t run_count = 0;
};

}  // namespace ovist_recorder::orchestrator::derivative_runs
