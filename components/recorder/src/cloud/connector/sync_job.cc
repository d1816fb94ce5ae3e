// Sync jobs and the remote command runner. The jobs the account sync adds (the feed, the settings
// mirrors, the diagnostics) do nothing yet.
#include "recorder/cloud/connector/sync_job.h"

#include "recorder/cloud/sync/push.h"
#include "recorder/cloud/sync/role_report.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::connector {

namespace {

namespace papi = ovist_protocol::api;
namespace st = ovist_protocol::status;
using Outcome = std::expected<void, papi::CommandError>;

constexpr std::string_view kTarget = "ovist_recorder::cloud::connector";

ovist_runtime::Task<Outcome> run_job(std::shared_ptr<CloudHandle> cloud, SyncKind kind) {
  switch (kind) {
    case SyncKind::all: {
      auto reported = co_await report_role(cloud);
      if (!reported) co_return reported;
      co_return co_await push_changes(cloud);
    }
    case SyncKind::changes:
      co_return co_await push_changes(cloud);
    case SyncKind::role:
      co_return co_await report_role(cloud);
    case SyncKind::feed:
    case SyncKind::pc_settings:
    case SyncKind::account_settings:
    case SyncKind::diagnostics:
      break;
  }
  co_return Outcome();
}

}  // namespace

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

std::optional<SyncKind> settings_sync_for(const st::DaemonEvent& event) {
  if (event.is<st::DaemonEvent::PcSettingsChanged>()) return SyncKind::pc_settings;
  if (event.is<st::DaemonEvent::AccountSettingsChanged>()) return SyncKind::account_settings;
  return std::nullopt;
}

ovist_runtime::Task<void> sync_job(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                   SyncKind kind) {
  (void)orchestrator;
  auto done = co_await run_job(std::move(cloud), kind);
  if (!done) OVIST_LOG_WARN(kTarget, "cloud sync failed", {"what", sync_kind_name(kind)}, {"err", done.error().text});
}

void spawn_sync_job(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                    orchestrator::OrchestratorHandle orchestrator, SyncKind kind) {
  ovist_runtime::spawn(ex, sync_job(std::move(cloud), std::move(orchestrator), kind));
}

ovist_runtime::Task<void> run_command(papi::ClientMessage message, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator,
                                      ovist_runtime::mpsc::Sender<papi::ServerMessage> replies) {
  (void)cloud;
  auto answer = co_await orchestrator::request(orchestrator, std::move(message.command));
  auto reply = answer ? papi::ServerMessage::ok(message.id, std::move(*answer))
                      : papi::ServerMessage::err(message.id, answer.error().to_api_error());
  (void)co_await replies.send(std::move(reply));
}

}  // namespace ovist_recorder::cloud::connector
