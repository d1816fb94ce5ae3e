// The byte count of a direct playback and its reports to the cloud: PATCH "/playbacks/{id}" with
// {sentBytes, finished}, every 10 s while the pieces go and once at the end. A refusal with 404,
// 409 or 429 means the cloud stopped the playback. The session task only; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/clock.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

// The least time between two reports while the pieces go.
inline constexpr std::chrono::seconds kReportEvery{10};

struct PlaybackProgress {
  std::shared_ptr<Clock> clock;
  // The moment of the last report attempt (at first, when the channel opened).
  Clock::time_point last_report;
  client::CloudClient client;
  ovist_protocol::PlaybackId playback_id;
  // File bytes handed to the channel, over all pieces.
  std::uint64_t sent_bytes = 0;
  // The count of the last report the cloud took.
  std::uint64_t reported_bytes = 0;
  bool cloud_stopped = false;
};

enum class ReportOutcome { accepted, cloud_stopped, failed };

// Sends the current count; `last_report` moves to now first. Logs info "the cloud stopped the
// direct playback" or warn "reporting a direct playback's bytes failed"; never tried again.
ovist_runtime::Task<ReportOutcome> report_progress(PlaybackProgress& progress, bool finished);

}  // namespace ovist_recorder::cloud::playback::direct
