// Sync jobs and the remote command runner. A full pass runs its steps in order and stops at the
// first failure; the steps before it keep what they did.
#include "recorder/cloud/connector/sync_job.h"

#include "recorder/cloud/connector/log_upload.h"
#include "recorder/cloud/sync/diagnostics.h"
#include "recorder/cloud/sync/feed.h"
#include "recorder/cloud/sync/push.h"
#include "recorder/cloud/sync/role_report.h"
#include "recorder/cloud/sync/settings_sync.h"
#include "runtime/log.h"
#include "cloud/connector/log_target.h"

namespace ovist_recorder::cloud::connector {

namespace {

namespace papi = ovist_protocol::api;
namespace st = ovist_protocol::status;
using Outcome = std::expected<void, papi::CommandError>;

// The steps run one after another, each waiting for the one before. They get copies of the handles
// because later steps still need them; only the last may move.
ovist_runtime::Task<Outcome> sync_all(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator) {
  if (auto done = co_await report_role(cloud); !done) co_return done;
  if (auto done = co_await mirror_pc_settings(cloud, orchestrator); !done) co_return done;
  if (auto done = co_await sync_account_settings(cloud, orchestrator); !done) co_return done;
  if (auto done = co_await push_changes(cloud); !done) co_return done;
  if (auto done = co_await pull_feed(cloud, orchestrator); !done) co_return done;
  if (auto done = co_await put_diagnostics(cloud, orchestrator); !done) co_return done;
  // Throttled, since this pass repeats for as long as the connection lasts: logs that are
  // unchanged or were sent too recently are skipped, and that counts as success.
  co_return co_await upload_logs(std::move(cloud), true);
}

// A single job is not always the full pass's step: account settings are put here but synced there,
// and diagnostics go through upload_diagnostics here and put_diagnostics there.
ovist_runtime::Task<Outcome> run_job(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                     SyncKind kind) {
  switch (kind) {
    case SyncKind::all:
      co_return co_await sync_all(std::move(cloud), std::move(orchestrator));
    case SyncKind::changes:
      co_return co_await push_changes(std::move(cloud));
    case SyncKind::feed:
      co_return co_await pull_feed(std::move(cloud), std::move(orchestrator));
    case SyncKind::pc_settings:
      co_return co_await mirror_pc_settings(std::move(cloud), std::move(orchestrator));
    case SyncKind::account_settings:
      co_return co_await put_account_settings(std::move(cloud), std::move(orchestrator));
    case SyncKind::diagnostics:
      co_return co_await upload_diagnostics(std::move(cloud), std::move(orchestrator));
    case SyncKind::role:
      co_return co_await report_role(std::move(cloud));
  }
  // Reached only by a value outside the enumerators, which counts as done.
  co_return Outcome();
}

}  // namespace

// The names appear in the warning of a failed job. They are literals, so the returned view stays
// valid.
std::string_view sync_kind_name(SyncKind kind) {
  switch (kind) {
    case SyncKind::all: return "All";
    case SyncKind::changes: return "Changes";
    case SyncKind::feed: return "Feed";
    case SyncKind::pc_settings: return "PcSettings";
    case SyncKind::account_settings: return "AccountSettings";
    case SyncKind::diagnostics: return "Diagnostics";
    case SyncKind::role: return "Role";
  }
  return "All";
}

// Every other event gives an empty result and starts no job; the session pushes the event to the
// cloud in either case.
std::optional<SyncKind> settings_sync_for(const st::DaemonEvent& event) {
  if (event.is<st::DaemonEvent::PcSettingsChanged>()) return SyncKind::pc_settings;
  if (event.is<st::DaemonEvent::AccountSettingsChanged>()) return SyncKind::account_settings;
  return std::nullopt;
}

// A failure ends here as a warning and reaches no caller, so it does not end the connection.
// Nothing is retried here.
ovist_runtime::Task<void> sync_job(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                   SyncKind kind) {
  auto done = co_await run_job(std::move(cloud), std::move(orchestrator), kind);
  if (!done)
    OVIST_LOG_WARN(kTarget, "cloud sync failed", {"what", sync_kind_name(kind)}, {"err", done.error().to_api_error().message});
}

// Returns without waiting for the job, so jobs can overlap. The job holds its own share of the
// cloud handle and does not depend on the session that started it.
void spawn_sync_job(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                    orchestrator::OrchestratorHandle orchestrator, SyncKind kind) {
  ovist_runtime::spawn(ex, sync_job(std::move(cloud), std::move(orchestrator), kind));
}

ovist_runtime::Task<void> run_command(papi::ClientMessage message, CommandDoor door,
                                      ovist_runtime::mpsc::Sender<papi::ServerMessage> replies) {
  // Only the command is moved out; the id stays in message and is needed for the reply below.
  auto answer = co_await door(std::move(message.command));
  auto reply = answer ? papi::ServerMessage::ok(message.id, std::move(*answer))
                      : papi::ServerMessage::err(message.id, answer.error().to_api_error());
  (void)co_await replies.send(std::move(reply));
}

}  // namespace ovist_recorder::cloud::connector
