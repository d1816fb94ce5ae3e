// The derivative work the orchestrator schedules: two first-in-first-out queues (clip
// derivatives before session derivatives) and the one derivative run in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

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
};

struct DerivativeQueues {
  std::deque<DerivativeJob> clips;
  std::deque<DerivativeJob> sessions;
  std::optional<RunningDerivative> running;
  // Numbers the runs; the first gets 1.
  std::uint64_t run_count = 0;
};

}  // namespace ovist_recorder::orchestrator::derivative_runs
