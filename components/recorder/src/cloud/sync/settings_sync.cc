// The settings exchanges. The mark is re-read before the cloud's copy is applied, and deleted
// after an upload only while this PC still holds what was sent, so a change that lands while an
// exchange is on its way is never overwritten or forgotten.
#include "recorder/cloud/sync/settings_sync.h"

#include "protocol/api/command.h"
#include "protocol/json.h"
#include "protocol/settings/pc_settings_mirror.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/commands/command_errors.h"
#include "recorder/inbox/ask.h"

namespace ovist_recorder::cloud::connector {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace json = ovist_protocol::json;
namespace ps = ovist_protocol::settings;
using api::CommandError;

CommandError not_linked() { return CommandError::unavailable("this PC is not linked"); }
CommandError unexpected_settings(const api::ResponseBody&) {
  return CommandError::internal("unexpected settings response");
}
CommandError from_cloud(const client::CloudError& e) { return CommandError::unavailable(e.display()); }

ovist_runtime::Task<std::expected<bool, CommandError>> marked(const CloudHandle& cloud) {
  std::string key(kAccountSettingsDirty);
  auto mark = co_await cloud.library().meta(std::move(key));
  if (!mark) co_return std::unexpected(commands::errors::from_library(mark.error()));
  co_return mark->has_value();
}

ovist_runtime::Task<SyncOutcome> clear_mark(const CloudHandle& cloud) {
  std::string key(kAccountSettingsDirty);
  std::optional<std::string> none;
  auto cleared = co_await cloud.library().set_meta(std::move(key), std::move(none));
  if (!cleared) co_return std::unexpected(commands::errors::from_library(cleared.error()));
  co_return SyncOutcome();
}

}  // namespace

ovist_runtime::Task<std::expected<ps::AccountSettings, CommandError>> current_account_settings(
    orchestrator::OrchestratorHandle orchestrator) {
  auto got = co_await orchestrator::ask(orchestrator, cmd::GetAccountSettings{}, unexpected_settings);
  if (!got) co_return std::unexpected(std::move(got.error()));
  co_return std::move(got->settings);
}

ovist_runtime::Task<SyncOutcome> mirror_pc_settings(std::shared_ptr<CloudHandle> cloud,
                                                    orchestrator::OrchestratorHandle orchestrator) {
  auto client = cloud_client(*cloud);
  if (!client) co_return std::unexpected(not_linked());
  auto got = co_await orchestrator::ask(orchestrator, cmd::GetPcSettings{}, unexpected_settings);
  if (!got) co_return std::unexpected(std::move(got.error()));
  auto request = client::api_request(*client, "PUT", client::api_url(*client, "/devices/me/settings"),
                                     json::to_json(got->settings));
  auto answered = co_await client::exchange(*client, std::move(request));
  if (!answered) co_return std::unexpected(from_cloud(answered.error()));
  auto mirror = client::read_body<ps::PcSettingsMirror>(*answered);
  if (!mirror) co_return std::unexpected(from_cloud(mirror.error()));
  co_return SyncOutcome();
}

ovist_runtime::Task<SyncOutcome> put_account_settings(std::shared_ptr<CloudHandle> cloud,
                                                      orchestrator::OrchestratorHandle orchestrator) {
  auto client = cloud_client(*cloud);
  if (!client) co_return std::unexpected(not_linked());
  auto local = co_await current_account_settings(orchestrator);
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto request = client::api_request(*client, "PUT", client::api_url(*client, "/account/settings"),
                                     json::to_json(*local));
  auto answered = co_await client::exchange(*client, std::move(request));
  if (!answered) co_return std::unexpected(from_cloud(answered.error()));
  auto taken = client::read_body<ps::AccountSettings>(*answered);
  if (!taken) co_return std::unexpected(from_cloud(taken.error()));
  // A change made meanwhile keeps the mark; its own run sends it.
  auto now = co_await current_account_settings(orchestrator);
  if (!now) co_return std::unexpected(std::move(now.error()));
  if (*now != *local) co_return SyncOutcome();
  co_return co_await clear_mark(*cloud);
}

ovist_runtime::Task<SyncOutcome> sync_account_settings(std::shared_ptr<CloudHandle> cloud,
                                                       orchestrator::OrchestratorHandle orchestrator) {
  auto client = require_client(*cloud);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto dirty = co_await marked(*cloud);
  if (!dirty) co_return std::unexpected(std::move(dirty.error()));
  if (*dirty) co_return co_await put_account_settings(cloud, orchestrator);

  auto request = client::api_request(*client, "GET", client::api_url(*client, "/account/settings"));
  auto answered = co_await client::exchange(*client, std::move(request));
  if (!answered) {
    const auto* refusal = answered.error().answered();
    if (refusal && refusal->status == 404) co_return co_await put_account_settings(cloud, orchestrator);
    co_return std::unexpected(from_cloud(answered.error()));
  }
  auto theirs = client::read_body<ps::AccountSettings>(*answered);
  if (!theirs) co_return std::unexpected(from_cloud(theirs.error()));
  auto local = co_await current_account_settings(orchestrator);
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (*theirs == *local) co_return SyncOutcome();

  // A local change made since the mark was read wins; it goes up in its own run.
  auto still_clear = co_await marked(*cloud);
  if (!still_clear) co_return std::unexpected(std::move(still_clear.error()));
  if (*still_clear) co_return SyncOutcome();
  cmd::UpdateAccountSettings apply{std::move(*theirs)};
  auto applied = co_await orchestrator::ask(orchestrator, std::move(apply), unexpected_settings);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return co_await clear_mark(*cloud);
}

}  // namespace ovist_recorder::cloud::connector
