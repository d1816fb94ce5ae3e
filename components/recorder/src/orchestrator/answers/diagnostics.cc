// The diagnostics report: status, library counts, cloud link, recent failures, volumes, uploads
// and the last session's statistics, gathered in that order.
#include "orchestrator/cloud_view/cloud_view.h"
#include "recorder/commands/command_errors.h"
#include "recorder/host_info.h"
#include "recorder/library/changes.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/answers/settings.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::library";
// Failures of the last day.
constexpr std::int64_t kFailureWindowMs = 86'400'000;

}  // namespace

// Two kinds of failure are kept apart here. An error from the library counts or from the recent
// failures ends the command with that error, so the client gets no partial report. The pending
// count and the last session's stats are optional: when either cannot be read, the report still
// goes out without it.
Answer answer(Orchestrator& o, cmd::GetDiagnostics) {
  st::DiagnosticsReport report;
  report.device_id = o.device_id;
  report.generated_at = ovist_protocol::now_ms();
  report.app_version = std::string(kAppVersion);
  report.os = os_description();
  report.api_version = st::kApiVersion;
  report.status = build_status(o);
  report.api_port = net::port_of(o.config.listen);
  auto stats = co_await library::sessions::library_stats(o.library);
  if (!stats) co_return std::unexpected(commands::errors::from_library(stats.error()));
  report.library = std::move(*stats);
  // Stays 0 when the cloud is not linked and also when the count fails, so a 0 passed to
  // link_status does not prove that nothing is waiting.
  std::uint32_t pending = 0;
  if (cloud_view::linked(o)) {
    auto counted = co_await library::changes::count(o.library);
    if (counted) pending = *counted;
  }
  report.cloud = cloud_view::link_status(o, pending);
  // Counted back from the report's own timestamp, not from a second clock reading, so the window
  // ends exactly at generated_at. With generated_at 100'000'000, since is 13'600'000.
  const ovist_protocol::UnixMillis since{report.generated_at.value - kFailureWindowMs};
  auto failures = co_await library::jobs::recent_failures(o.library, since);
  if (!failures) co_return std::unexpected(commands::errors::from_library(failures.error()));
  report.recent_failures = std::move(*failures);
  report.volumes = o.volume_statuses;
  report.uploads = cloud_view::upload_status(o);
  std::string key = "last_session_stats";
  auto last = co_await o.library.meta(std::move(key));
  if (!last) {
    // The outer result is the read itself, the inner one whether a value is stored. A failed read
    // is only logged; a missing value leaves last_session as it was, without a warning.
    OVIST_LOG_WARN(kTarget, "cannot read the last session's stats", {"err", last.error().message()});
  } else if (*last) {
    report.last_session = st::read_last_session(**last);
  }
  co_return api::ResponseBody{api::bodies::Diagnostics{std::move(report)}};
}

}  // namespace ovist_recorder::orchestrator::answers
