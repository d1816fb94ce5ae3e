// The role report. The mark is deleted only when the role reported is still the role.
#include "recorder/cloud/sync/role_report.h"

#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/commands/command_errors.h"
#include "runtime/log.h"
#include "cloud/log_target.h"

namespace ovist_recorder::cloud {

namespace {

namespace json = ovist_protocol::json;
using ovist_protocol::api::CommandError;
using ovist_protocol::cloud::DeviceUpdate;

constexpr std::string_view kRoleDirty = "cloud_role_dirty";

}  // namespace

ovist_runtime::Task<std::expected<void, CommandError>> report_role(std::shared_ptr<CloudHandle> cloud) {
  auto mark = co_await cloud->library().meta(std::string(kRoleDirty));
  if (!mark) co_return std::unexpected(commands::errors::from_library(mark.error()));
  const bool role_changed = mark->has_value();
  if (cloud->role_reported() && !role_changed) co_return std::expected<void, CommandError>();
  auto client = cloud_client(*cloud);
  if (!client) co_return std::expected<void, CommandError>();

  const auto role = cloud->role();
  DeviceUpdate update;
  if (role_changed) update.role = role;
  if (!cloud->role_reported()) update.capabilities.emplace({ovist_protocol::settings::DeviceCapability::playback});
  auto request = client::api_request(*client, "PATCH", client::api_url(*client, "/devices/me"), json::to_json(update));
  auto reply = co_await client::exchange(*client, std::move(request));
  if (reply) {
    auto device = client::read_body<ovist_protocol::cloud::Device>(*reply);
    if (!device) co_return std::unexpected(CommandError::unavailable(device.error().display()));
  } else {
    co_return std::unexpected(CommandError::unavailable(reply.error().display()));
  }
  cloud->set_role_reported();
  if (!role_changed || cloud->role() != role) co_return std::expected<void, CommandError>();

  auto cleared = co_await cloud->library().set_meta(std::string(kRoleDirty), std::nullopt);
  if (!cleared) co_return std::unexpected(commands::errors::from_library(cleared.error()));
  OVIST_LOG_INFO(kTarget, "told the account about this PC's role", {"role", json::enum_name(role)});
  co_return std::expected<void, CommandError>();
}

}  // namespace ovist_recorder::cloud
