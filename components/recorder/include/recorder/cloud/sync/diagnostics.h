// The diagnostics report sent to the account, and the diagnostics request that follows it with
// an unthrottled log upload (`uploadDiagnostics`). Any task.
#pragma once

#include <memory>

#include "recorder/cloud/sync/settings_sync.h"

namespace ovist_recorder::cloud::connector {

// PUT "/devices/me/diagnostics" with `getDiagnostics`'s report; any 2xx is taken, unread.
// unavailable "this PC is not linked", internal "unexpected diagnostics response", or
// unavailable with the cloud's error text.
ovist_runtime::Task<SyncOutcome> put_diagnostics(std::shared_ptr<CloudHandle> cloud,
                                                 orchestrator::OrchestratorHandle orchestrator);

// The report, then the logs whatever the last upload was; a refused report sends no logs.
ovist_runtime::Task<SyncOutcome> upload_diagnostics(std::shared_ptr<CloudHandle> cloud,
                                                    orchestrator::OrchestratorHandle orchestrator);

}  // namespace ovist_recorder::cloud::connector
