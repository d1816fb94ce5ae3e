// The diagnostics report and request.
#include "recorder/cloud/sync/diagnostics.h"

#include "protocol/api/command.h"
#include "protocol/json.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/connector/log_upload.h"
#include "recorder/inbox/ask.h"

namespace ovist_recorder::cloud::connector {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;

namespace {
api::CommandError unexpected_diagnostics(const api::ResponseBody&) {
  return api::CommandError::internal("unexpected diagnostics response");
}
}  // namespace

ovist_runtime::Task<SyncOutcome> put_diagnostics(std::shared_ptr<CloudHandle> cloud,
                                                 orchestrator::OrchestratorHandle orchestrator) {
  auto client = require_client(*cloud);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto got = co_await orchestrator::ask(orchestrator, cmd::GetDiagnostics{}, unexpected_diagnostics);
  if (!got) co_return std::unexpected(std::move(got.error()));
  auto request = client::api_request(*client, "PUT", client::api_url(*client, "/devices/me/diagnostics"),
                                     ovist_protocol::json::to_json(got->report));
  auto answered = co_await client::exchange(*client, std::move(request));
  if (!answered) co_return std::unexpected(api::CommandError::unavailable(answered.error().display()));
  co_return SyncOutcome();
}

ovist_runtime::Task<SyncOutcome> upload_diagnostics(std::shared_ptr<CloudHandle> cloud,
                                                    orchestrator::OrchestratorHandle orchestrator) {
  auto reported = co_await put_diagnostics(cloud, std::move(orchestrator));
  if (!reported) co_return reported;
  co_return co_await upload_logs(std::move(cloud), false);
}

}  // namespace ovist_recorder::cloud::connector
