// Progress reports of a direct playback.
#include "recorder/cloud/playback/direct/progress.h"

#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/playback_reports.h"
#include "recorder/cloud/playback/requests.h"
#include "runtime/log.h"
#include "cloud/playback/direct/log_target.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

bool stops_the_playback(const client::CloudError& error) {
  const auto* answered = error.answered();
  return answered && (answered->status == 404 || answered->status == 409 || answered->status == 429);
}

}  // namespace

ovist_runtime::Task<ReportOutcome> report_progress(PlaybackProgress& progress, bool finished) {
  progress.last_report = progress.clock->now();
  const std::uint64_t sent = progress.sent_bytes;
  const ovist_protocol::settings::PlaybackProgress body{sent, finished};
  std::string method = "PATCH";
  std::string path = fmt::format("/playbacks/{}", progress.playback_id.to_string());
  std::string json = ovist_protocol::json::to_json(body);
  auto reported = co_await send_report(progress.client, std::move(method), std::move(path), std::move(json));
  if (reported) {
    progress.reported_bytes = sent;
    co_return ReportOutcome::accepted;
  }
  const auto id = progress.playback_id.to_string();
  if (stops_the_playback(reported.error())) {
    OVIST_LOG_INFO(kTarget, "the cloud stopped the direct playback", {"playback_id", id},
                   {"err", reported.error().display()});
    progress.cloud_stopped = true;
    co_return ReportOutcome::cloud_stopped;
  }
  OVIST_LOG_WARN(kTarget, "reporting a direct playback's bytes failed", {"playback_id", id},
                 {"err", reported.error().display()});
  co_return ReportOutcome::failed;
}

}  // namespace ovist_recorder::cloud::playback::direct
