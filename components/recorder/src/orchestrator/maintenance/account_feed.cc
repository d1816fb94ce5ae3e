// Applying a feed page, then the account's removals: ended sessions only, in order of their end,
// through the session deletion that retention uses.
#include "orchestrator/maintenance/account_feed.h"

#include <algorithm>

#include "recorder/commands/command_errors.h"
#include "recorder/library/changes.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/maintenance/retention.h"
#include "orchestrator/status.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::maintenance {
namespace {

namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;
using Reply = std::expected<void, CommandError>;

// Applies a feed page to the library, publishes the resulting clip and mute events, then deletes
// the purged sessions that may go. apply_feed owns the page's reply and answers once on each path;
// remove_purged only returns its outcome. Sessions that must stay are logged and skipped without
// failing the page.
constexpr std::string_view kFeedTarget = "ovist_recorder::orchestrator::maintenance";

void keep(const ovist_protocol::SessionId& id) {
  OVIST_LOG_INFO(kFeedTarget, "keeping a session the account removed for now", {"session_id", id.to_string()});
}

// Deletes the purged sessions that may go; the first library failure ends the pass.
ovist_runtime::Task<Reply> remove_purged(Orchestrator& o, const std::vector<ovist_protocol::SessionId>& purged) {
  // Stands in for sessions whose row has no volume_id.
  const auto record = volume_upkeep::configured_record_volume(o);
  auto ended = co_await library::sessions::ended_sessions(o.library);
  if (!ended) co_return std::unexpected(commands::errors::from_library(ended.error()));
  for (const auto& s : *ended) {
    // Walking the ended list keeps its order and leaves out purged ids that have not ended or are
    // unknown.
    if (std::find(purged.begin(), purged.end(), s.id) == purged.end()) continue;
    if (o.moving_sessions.contains(s.id)) {
      keep(s.id);
      continue;
    }
    // With neither a session volume nor a configured one, the online check is skipped and the
    // session can still be deleted.
    const auto volume = s.volume_id ? s.volume_id : record;
    if (volume && !volume_upkeep::volume_is_online(o.volume_statuses, *volume)) {
      keep(s.id);
      continue;
    }
    auto pending = co_await library::clips::pending_ranges(o.library, s.id);
    if (!pending) co_return std::unexpected(commands::errors::from_library(pending.error()));
    // Ranges still waiting to be cut need this session's footage.
    if (!pending->empty()) {
      keep(s.id);
      continue;
    }
    // A deletion that reports false is not an error here: the loop goes on to the next session.
    if (co_await delete_session(o, o, o, o, s))
      OVIST_LOG_INFO(kFeedTarget, "session removed from the account library", {"session_id", s.id.to_string()});
  }
  co_return Reply();
}

}  // namespace

ovist_runtime::Task<void> apply_feed(Orchestrator& o, messages::ApplyFeed page) {
  auto applied = co_await library::changes::apply_feed(o.library, std::move(page.changes));
  if (!applied) {
    (void)page.reply.send(std::unexpected(commands::errors::from_library(applied.error())));
    co_return;
  }
  // Clips and mutes are moved out, but purged_sessions stays intact for the removal below.
  for (auto& clip : applied->clips) publish_event(o, st::DaemonEvent{st::DaemonEventKinds::ClipUpdated{std::move(clip)}});
  for (auto& mutes : applied->mutes)
    publish_event(o, st::DaemonEvent{
                         st::DaemonEventKinds::MuteRangesChanged{std::move(mutes.target), std::move(mutes.ranges)}});
  if (applied->purged_sessions.empty()) {
    (void)page.reply.send(Reply());
    co_return;
  }
  // Passed by reference, so applied must live until this await ends. A failure returns before the
  // usage figure is renewed.
  auto removed = co_await remove_purged(o, applied->purged_sessions);
  if (!removed) {
    (void)page.reply.send(std::move(removed));
    co_return;
  }
  // If the total cannot be read, the old figure stays and the page still succeeds.
  if (auto used = co_await library::sessions::storage_total(o.library)) o.disk.used_by_ovist = used->value;
  (void)page.reply.send(Reply());
}

}  // namespace ovist_recorder::orchestrator::maintenance
