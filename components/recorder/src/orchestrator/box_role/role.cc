// setRole and the storage box's receiving commands over the held receiving state.
#include "orchestrator/box_role/role.h"

#include "protocol/json.h"
#include "recorder/role.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/cloud_view/cloud_view.h"
#include "orchestrator/hotkey_bindings/conflicts.h"
#include "orchestrator/peer/scheduler.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::box_role {
namespace {

namespace json = ovist_protocol::json;
using ovist_protocol::api::CommandError;
using ovist_protocol::settings::DeviceRole;
using ovist_protocol::status::BufferState;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::role";

CommandError from_library(const library::LibraryError& e) { return CommandError::internal(e.message()); }

}  // namespace

ovist_runtime::Task<Outcome> set_receiving(Orchestrator& o, BufferState wanted) {
  if (!o.receiving) co_return std::unexpected(CommandError::conflict("only a storage box pauses receiving"));
  if (*o.receiving == wanted) co_return Outcome{};
  auto stored = co_await role::persist(o.library, wanted);
  if (!stored) co_return std::unexpected(from_library(stored.error()));
  o.receiving = wanted;
  OVIST_LOG_INFO(kTarget, "storage box receiving changed", {"receiving", json::debug_form(wanted)});
  peer::resume_waiting(o);
  publish_status(o);
  co_return Outcome{};
}

ovist_runtime::Task<Outcome> set_role(Orchestrator& o, DeviceRole role) {
  const bool box = role == DeviceRole::storage_box;
  if (box == o.receiving.has_value()) co_return Outcome{};
  if (box) {
    const auto* running = capture::running(o);
    if (running && running->full_session)
      co_return std::unexpected(
          CommandError::conflict("a full session is recording; stop it before this PC becomes a storage box"));
  }
  const role::Receiving next = box ? role::Receiving{BufferState::open}
                                                     : role::Receiving{};
  auto stored = co_await role::persist(o.library, next);
  if (!stored) co_return std::unexpected(from_library(stored.error()));
  o.receiving = next;
  if (box) (void)capture::take_capture(o, o);
  // A storage box ignores hotkeys, so it grabs none; a recorder listens to its settings' keys.
  hotkey_bindings::refresh_hotkeys(o, o, o);

  // The cloud link reports the new role; a failed mark still leaves the role changed.
  Outcome outcome;
  cloud_view::note_role(o, role);
  if (cloud_view::linked(o)) {
    std::string key = "cloud_role_dirty";
    std::optional<std::string> one = "1";
    auto marked = co_await o.library.set_meta(std::move(key), std::move(one));
    if (!marked) outcome = std::unexpected(from_library(marked.error()));
    cloud_view::wake_role_report(o);
  }
  OVIST_LOG_INFO(kTarget, "this PC's role changed", {"role", json::enum_name(role)});
  publish_status(o);
  // A recorder fetches whatever a paused storage box had parked, then records what its settings
  // want without being asked.
  if (!box) {
    peer::resume_waiting(o);
    co_await capture::auto_start(o);
  }
  co_return outcome;
}

}  // namespace ovist_recorder::orchestrator::box_role
