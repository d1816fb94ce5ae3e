// A capture whose backend start is under way: what the start made before it handed the backend
// its configuration, and who waits for the outcome. The backend's start may wait on the screen
// cast portal's dialog for a minute or more, so it runs beside the orchestrator's task, which
// goes on answering; the outcome comes back as `messages::CaptureStarted`. Orchestrator task only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/index.h"
#include "protocol/api/command_error.h"
#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/library/session.h"
#include "recorder/inbox/message.h"
#include "runtime/task.h"
#include "orchestrator/capture/tracks.h"

namespace ovist_events::pack {
struct Pack;
}  // namespace ovist_events::pack

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

struct PendingStart;
// What the starter does when the backend's start or the session row failed, after the slot took
// the outcome (blocked, or idle).
using StartFailed = ovist_runtime::Task<void> (*)(Orchestrator& state, const PendingStart& start,
                                                  ovist_protocol::api::CommandError error);

struct PendingStart {
  // Matches the outcome to this start; a start given up meanwhile has its outcome dropped.
  std::uint64_t ticket = 0;
  ovist_protocol::SessionId session_id;
  ovist_protocol::library::SessionKind kind = ovist_protocol::library::SessionKind::buffer;
  bool automatic = false;
  std::optional<ovist_protocol::games::GameRef> game;
  std::shared_ptr<const ovist_events::pack::Pack> pack;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::filesystem::path session_dir;
  std::optional<ovist_protocol::VolumeId> volume;
  std::vector<CaptureItem> items;
  // A buffer handed over: it goes on recording (in `captures`) until this capture runs or fails.
  std::optional<ovist_protocol::SessionId> outgoing;
  // Requests answered with the outcome: `empty` once the capture runs, else the refusal.
  std::vector<ReplySlot> waiters;
  // None: the failure is logged WARN "the capture did not start".
  StartFailed on_failure = nullptr;
};

}  // namespace ovist_recorder::orchestrator::capture
