// The background work a gateway session starts: sync jobs of a kind, and the runner of one
// command the cloud sent. Each runs as a task of its own that nobody awaits; it reports its own
// failure. Any task.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "protocol/api/client_message.h"
#include "protocol/api/server_message.h"
#include "protocol/status/daemon_event.h"
#include "recorder/cloud/connector/command_door.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::connector {

enum class SyncKind { all, changes, feed, pc_settings, account_settings, diagnostics, role };

// "All", "Changes", "Feed", "PcSettings", "AccountSettings", "Diagnostics", "Role".
std::string_view sync_kind_name(SyncKind kind);

// The job a daemon event asks for: `pcSettingsChanged` and `accountSettingsChanged` theirs.
std::optional<SyncKind> settings_sync_for(const ovist_protocol::status::DaemonEvent& event);

// One job. `All` is the full pass: the role report, the PC settings mirror, the account settings
// step, the change push, the feed pull, the diagnostics report and the throttled log upload, up
// to the first failure. `Changes` pushes, `Feed` pulls, `PcSettings` mirrors, `AccountSettings`
// uploads the account settings, `Diagnostics` reports and uploads the logs unthrottled, `Role`
// reports. A failure is logged as the warning "cloud sync failed" with `what` and `err` (the
// error's text as a client reads it); nothing is retried.
ovist_runtime::Task<void> sync_job(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                   SyncKind kind);
void spawn_sync_job(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                    orchestrator::OrchestratorHandle orchestrator, SyncKind kind);

// Has the command answered through `door`. Queues the response with the message's id, waiting
// for room; a closed queue drops it.
ovist_runtime::Task<void> run_command(ovist_protocol::api::ClientMessage message, CommandDoor door,
                                      ovist_runtime::mpsc::Sender<ovist_protocol::api::ServerMessage> replies);

}  // namespace ovist_recorder::cloud::connector
