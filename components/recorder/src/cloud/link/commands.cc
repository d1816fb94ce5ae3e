// The cloud link's commands by type.
#include "recorder/cloud/link/commands.h"

#include <fmt/format.h>

#include "protocol/json.h"
#include "recorder/cloud/link/link_status.h"

namespace ovist_recorder::cloud {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace bodies = ovist_protocol::api::bodies;

CommandResult empty() { return api::ResponseBody(bodies::Empty{}); }

}  // namespace

bool link_command(const api::Command& c) {
  return c.get<cmd::LinkCloud>() || c.get<cmd::UnlinkCloud>() || c.get<cmd::GetCloudLink>() ||
         c.get<cmd::SyncCatalog>() || c.get<cmd::UploadDiagnostics>();
}

ovist_runtime::Task<CommandResult> handle_command(std::shared_ptr<CloudHandle> cloud, api::Command command) {
  if (auto* link = command.get<cmd::LinkCloud>()) co_return co_await link_cloud(cloud, std::move(*link));
  if (command.get<cmd::UnlinkCloud>()) co_return co_await unlink_cloud(cloud);
  if (command.get<cmd::GetCloudLink>()) {
    auto link = co_await current_link(cloud);
    co_return api::ResponseBody(bodies::CloudLink{std::move(link)});
  }
  if (command.get<cmd::SyncCatalog>()) {
    cloud->sync_wake().notify_one();
    co_return empty();
  }
  if (command.get<cmd::UploadDiagnostics>()) {
    if (!cloud->is_linked()) co_return std::unexpected(api::CommandError::unavailable("this PC is not linked"));
    cloud->diagnostics_wake().notify_one();
    co_return empty();
  }
  co_return std::unexpected(
      api::CommandError::internal(fmt::format("{} is not a cloud command", ovist_protocol::json::debug_form(command))));
}

}  // namespace ovist_recorder::cloud
