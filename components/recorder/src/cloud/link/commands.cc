// The cloud commands by type.
#include "recorder/cloud/link/commands.h"

#include <fmt/format.h>

#include "protocol/json.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/link/link_status.h"
#include "recorder/cloud/playback/serve.h"
#include "recorder/library/clips.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/copy_removal.h"
#include "recorder/cloud/link/cloud_transfer.h"

namespace ovist_recorder::cloud {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace bodies = ovist_protocol::api::bodies;
namespace pl = ovist_protocol::library;
namespace errors = ::ovist_recorder::commands::errors;
using api::CommandError;

CommandResult empty() { return api::ResponseBody(bodies::Empty{}); }

// Turns a step that yields no value into a reply: its error as it is, or the empty body.
CommandResult answer(std::expected<void, CommandError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return empty();
}

// False also for a RemovePlacement with another location, which handle_command then does not treat
// as a cloud command.
bool removes_cloud_copy(const api::Command& c) {
  const auto* r = c.get<cmd::RemovePlacement>();
  return r && r->location.get<pl::CloudLocation>() != nullptr;
}

// The cloud forgets its copy first; the placement record goes only once it has.
ovist_runtime::Task<CommandResult> remove_cloud_copy(std::shared_ptr<CloudHandle> cloud, cmd::RemovePlacement command) {
  // The lookup has two ways to fail: an error from the library, or success with no row because the
  // clip does not exist.
  auto row = co_await library::clips::get_clip(cloud->library(), command.clip_id);
  if (!row) co_return std::unexpected(errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(errors::no_clip(command.clip_id));
  // Checked against the local record before the cloud is asked, so a refused removal leaves both
  // sides untouched.
  if (auto refused = library::check_copy_removal((*row)->clip, command.location); !refused)
    co_return std::unexpected(std::move(refused.error()));
  auto client = cloud_client(*cloud);
  if (!client) co_return std::unexpected(CommandError::unavailable("this PC is not linked to Halvane Cloud"));
  auto forgotten = co_await client::placement_request(*client, command.clip_id, command.location);
  // Returning here keeps the placement record, so the library still lists the copy and the command
  // can be repeated.
  if (!forgotten) co_return std::unexpected(CommandError::unavailable(forgotten.error().display()));
  auto updated = co_await library::clips::remove_placement(cloud->library(), command.clip_id, command.location);
  if (!updated) co_return std::unexpected(errors::from_library(updated.error()));
  // The clip may have been deleted while the cloud was answering, so a missing row has to be
  // handled a second time.
  if (!*updated) co_return std::unexpected(errors::no_clip(command.clip_id));
  // The event takes a copy and must come before the reply, which moves the clip out.
  emit_event(*cloud, ovist_protocol::status::DaemonEvent{ovist_protocol::status::DaemonEvent::ClipUpdated{**updated}});
  co_return api::ResponseBody(bodies::Clip{std::move(**updated)});
}

// A copy or move between two PCs: the cloud runs it; the reply is the transfer it created.
ovist_runtime::Task<CommandResult> request_transfer(std::shared_ptr<CloudHandle> cloud, cmd::PlacementChange command,
                                                    pl::TransferKind kind) {
  auto created = co_await request_cloud_transfer(std::move(cloud), command.clip_id, kind,
                                                                        std::move(command.from), std::move(command.to));
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return api::ResponseBody(bodies::Transfer{std::move(*created)});
}

// The offer and its STUN servers go together; without an offer the servers are dropped.
ovist_runtime::Task<CommandResult> serve_playback(std::shared_ptr<CloudHandle> cloud, cmd::ServePlayback command,
                                                  std::shared_ptr<media::MediaBackend> media) {
  std::optional<playback::DirectRequest> direct;
  // The offer and servers are moved out of the command; when no offer came, direct stays empty and
  // serve() gets no direct request.
  if (command.offer) direct = playback::DirectRequest{std::move(*command.offer), std::move(command.stun_urls)};
  auto planned = co_await playback::serve(std::move(direct), std::move(command.source), std::move(cloud),
                                          std::move(media), command.playback_id);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  co_return api::ResponseBody(bodies::PlaybackPlan{std::move(*planned)});
}

}  // namespace

// Tries the command types one after another, and each match returns. That is why a branch may move
// its parts out of the command, or move the handle itself: no later line uses them. The media
// backend is needed by ServePlayback alone.
ovist_runtime::Task<CommandResult> handle_command(std::shared_ptr<CloudHandle> cloud, api::Command command,
                                                  std::shared_ptr<media::MediaBackend> media) {
  if (auto* link = command.get<cmd::LinkCloud>()) co_return co_await link_cloud(cloud, std::move(*link));
  if (command.get<cmd::UnlinkCloud>()) co_return co_await unlink_cloud(cloud);
  if (command.get<cmd::GetCloudLink>()) {
    auto link = co_await current_link(cloud);
    co_return api::ResponseBody(bodies::CloudLink{std::move(link)});
  }
  if (command.get<cmd::SyncCatalog>()) {
    // Wakes the sync and replies at once, so an empty reply means the sync was asked for, not that
    // it is done. No link is required here.
    cloud->sync_wake().notify_one();
    co_return empty();
  }
  if (command.get<cmd::UploadDiagnostics>()) {
    // The link is checked before the wake because the upload happens after the reply, when an
    // error could no longer reach the caller.
    if (!cloud->is_linked()) co_return std::unexpected(CommandError::unavailable("this PC is not linked"));
    cloud->diagnostics_wake().notify_one();
    co_return empty();
  }
  // The helper has already established that the command is a RemovePlacement, so the pointer from
  // get is not null here.
  if (removes_cloud_copy(command))
    co_return co_await remove_cloud_copy(cloud, std::move(*command.get<cmd::RemovePlacement>()));
  if (auto* c = command.get<cmd::CopyPlacement>())
    co_return co_await request_transfer(std::move(cloud), std::move(*c), pl::TransferKind::copy);
  if (auto* m = command.get<cmd::MovePlacement>())
    co_return co_await request_transfer(std::move(cloud), std::move(*m), pl::TransferKind::move);
  if (auto* s = command.get<cmd::ServePlayback>())
    co_return co_await serve_playback(std::move(cloud), std::move(*s), std::move(media));
  // Signals and relays go to the playback registered under the id; an error from send becomes the
  // command's error.
  if (auto* s = command.get<cmd::PlaybackSignal>())
    co_return answer(cloud->playbacks().send(s->playback_id, playback::Candidate{std::move(s->candidate)}));
  if (const auto* r = command.get<cmd::RelayPlayback>())
    co_return answer(cloud->playbacks().send(r->playback_id, playback::Relay{r->from}));
  if (const auto* s = command.get<cmd::StopPlayback>()) {
    // The reply is empty whatever stop() finds, so it says nothing about whether the playback was
    // still running.
    cloud->playbacks().stop(s->playback_id);
    co_return empty();
  }
  // Reached by types not listed above and by a RemovePlacement whose location is not the cloud.
  // The message carries the debug form of the command.
  co_return std::unexpected(
      CommandError::internal(fmt::format("{} is not a cloud command", ovist_protocol::json::debug_form(command))));
}

}  // namespace ovist_recorder::cloud
