// The cloud side's answers by type.
#include "recorder/cloud/answers.h"

#include <fmt/format.h>

#include "protocol/json.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/link/cloud_transfer.h"
#include "recorder/cloud/link/link_status.h"
#include "recorder/cloud/playback/serve.h"
#include "recorder/commands/command_errors.h"
#include "recorder/commands/copy_removal.h"
#include "recorder/library/clips.h"

namespace ovist_recorder::cloud {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace bodies = ovist_protocol::api::bodies;
namespace pl = ovist_protocol::library;
namespace errors = ::ovist_recorder::commands::errors;
using api::CommandError;

CommandResult empty() { return api::ResponseBody(bodies::Empty{}); }

// Turns a step that has no value of its own into a command's reply: the step's error is passed on
// unchanged, and success becomes the empty body.
CommandResult empty_unless(std::expected<void, CommandError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return empty();
}

// Reports an internal error rather than a user's mistake: a command that reaches this side with a
// location it does not handle was sent to the wrong place.
CommandError not_a_cloud_command(const api::Command& command) {
  return CommandError::internal(fmt::format("{} is not a cloud command", ovist_protocol::json::debug_form(command)));
}

// A copy or move between two PCs: the cloud runs it; the reply is the transfer it created.
ovist_runtime::Task<CommandResult> request_transfer(std::shared_ptr<CloudHandle> cloud, cmd::PlacementChange command,
                                                    pl::TransferKind kind) {
  // Copy and move share this path and differ only in kind. The command is taken by value, so the
  // coroutine's frame owns the locations it moves from here.
  auto created = co_await request_cloud_transfer(std::move(cloud), command.clip_id, kind, std::move(command.from),
                                                 std::move(command.to));
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return api::ResponseBody(bodies::Transfer{std::move(*created)});
}

}  // namespace

// The answer overloads are chosen by the command's type. They share one parameter list so that a
// caller can treat them alike, although only ServePlayback uses the Media argument.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::LinkCloud c) {
  co_return co_await link_cloud(std::move(cloud), std::move(c));
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::UnlinkCloud) {
  co_return co_await unlink_cloud(std::move(cloud));
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::GetCloudLink) {
  auto link = co_await current_link(cloud);
  co_return api::ResponseBody(bodies::CloudLink{std::move(link)});
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::SyncCatalog) {
  // Success means that the sync was woken, not that it has run. Unlike UploadDiagnostics, this
  // does not check for a link first.
  cloud->sync_wake().notify_one();
  co_return empty();
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::UploadDiagnostics) {
  // Checked before the wake-up, so an unlinked PC gets a refusal instead of an empty success. As
  // with SyncCatalog, the reply does not wait for the work itself.
  if (!cloud->is_linked()) co_return std::unexpected(CommandError::unavailable("this PC is not linked"));
  cloud->diagnostics_wake().notify_one();
  co_return empty();
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::RemovePlacement c) {
  // Only the cloud's copy is removed here. A placement at any other kind of location is refused
  // before the library or the network is touched.
  if (c.location.get<pl::CloudLocation>() == nullptr) co_return std::unexpected(not_a_cloud_command(api::Command(c)));
  // The result has two layers: the outer one fails when the library does, the inner one is empty
  // when there is no such clip. Each gets its own error.
  auto row = co_await library::clips::get_clip(cloud->library(), c.clip_id);
  if (!row) co_return std::unexpected(errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(errors::no_clip(c.clip_id));
  // Asked before the request to the cloud, because a refusal after it would come when the cloud's
  // copy was already gone.
  if (auto refused = commands::check_copy_removal((*row)->clip, c.location); !refused)
    co_return std::unexpected(std::move(refused.error()));
  auto client = cloud_client(*cloud);
  if (!client) co_return std::unexpected(CommandError::unavailable("this PC is not linked to Halvane Cloud"));
  // The cloud forgets its copy first; the placement record goes only once it has.
  auto forgotten = co_await client::placement_request(*client, c.clip_id, c.location);
  // On any cloud failure the local record stays as it was, so the library goes on listing the
  // copy.
  if (!forgotten) co_return std::unexpected(CommandError::unavailable(forgotten.error().display()));
  auto updated = co_await library::clips::remove_placement(cloud->library(), c.clip_id, c.location);
  if (!updated) co_return std::unexpected(errors::from_library(updated.error()));
  // Looked at again because the clip was read before the wait for the cloud, and it may have left
  // the library in the meantime.
  if (!*updated) co_return std::unexpected(errors::no_clip(c.clip_id));
  // The event takes a copy of the clip, and the reply below moves from the same object. In the
  // other order the event would carry a moved-from clip.
  emit_event(*cloud, ovist_protocol::status::DaemonEvent{ovist_protocol::status::DaemonEvent::ClipUpdated{**updated}});
  co_return api::ResponseBody(bodies::Clip{std::move(**updated)});
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::CopyPlacement c) {
  co_return co_await request_transfer(std::move(cloud), std::move(c), pl::TransferKind::copy);
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::MovePlacement c) {
  co_return co_await request_transfer(std::move(cloud), std::move(c), pl::TransferKind::move);
}

// The offer and its STUN servers go together; without an offer the servers are dropped.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media, cmd::ServePlayback c) {
  std::optional<playback::DirectRequest> direct;
  // The optional stays empty without an offer, and that is how serve learns that no direct
  // connection was asked for.
  if (c.offer) direct = playback::DirectRequest{std::move(*c.offer), std::move(c.stun_urls)};
  auto planned = co_await playback::serve(std::move(direct), std::move(c.source), std::move(cloud), std::move(media),
                                          c.playback_id);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  co_return api::ResponseBody(bodies::PlaybackPlan{std::move(*planned)});
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::PlaybackSignal c) {
  // Passes the candidate to the playback with this id. The send can fail, and its error then
  // becomes the command's reply.
  co_return empty_unless(cloud->playbacks().send(c.playback_id, playback::Candidate{std::move(c.candidate)}));
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::RelayPlayback c) {
  co_return empty_unless(cloud->playbacks().send(c.playback_id, playback::Relay{c.from}));
}

ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media, cmd::StopPlayback c) {
  // Nothing is read back from stop, so the reply is the same empty success whatever the id.
  cloud->playbacks().stop(c.playback_id);
  co_return empty();
}

}  // namespace ovist_recorder::cloud
