// The command routes: the answerer a row names, its command's value considered, and the texts of
// commands that reach another answerer than their row's.
#include "recorder/commands/routes.h"

#include <fmt/format.h>

#include "protocol/library/placement.h"

namespace ovist_recorder::commands {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace pl = ovist_protocol::library;

bool is_cloud(const pl::PlacementLocation& at) { return at.get<pl::CloudLocation>() != nullptr; }

// A copy or move between two devices.
bool between_pcs(const cmd::PlacementChange& change) {
  // A change with a transfer id or a cloud end is left to the row's answerer, and so is one
  // between two volumes of the same device, since only the device ids are compared.
  if (change.transfer_id || is_cloud(change.from) || is_cloud(change.to)) return false;
  const auto* from = change.from.get<pl::DeviceLocation>();
  const auto* to = change.to.get<pl::DeviceLocation>();
  return from && to && from->device_id != to->device_id;
}

// Decides by the command's value, not its type: removing a cloud copy counts, removing a local one
// doesn't.
bool cloud_carries(const api::Command& c) {
  if (const auto* r = c.get<cmd::RemovePlacement>()) return is_cloud(r->location);
  if (const auto* p = c.get<cmd::CopyPlacement>()) return between_pcs(*p);
  if (const auto* p = c.get<cmd::MovePlacement>()) return between_pcs(*p);
  return false;
}

}  // namespace

// The cloud side takes over only if the row allows it and the value calls for it. A copy from
// device A to device B without a transfer id goes there if its row has cloud_may_carry; the same
// copy within A stays with the row's answerer.
Answerer answerer_of(const api::Command& command) {
  const auto& row = route_of(command);
  if (row.cloud_may_carry && cloud_carries(command)) return Answerer::cloud_side;
  return row.answerer;
}

// Looks at the row's answerer, not at answerer_of, so a command that went to the cloud side for
// its value still gets the text of its row. The switch has no default, which lets compilers warn
// when a new answerer lacks a text.
api::CommandError misrouted(const api::Command& command) {
  switch (route_of(command).answerer) {
    case Answerer::cloud_side:
      return api::CommandError::internal("cloud commands are answered by the cloud link");
    case Answerer::corvane:
      return api::CommandError::internal("Corvane commands are answered by the Corvane link");
    case Answerer::installed_games:
      return api::CommandError::internal("installed games are answered off the recorder state");
    // The one case reported as unavailable: it tells the client to use another connection, while
    // the others point to a routing mistake inside the recorder.
    case Answerer::local_only:
      return api::CommandError::unavailable("audio levels are only sent over the local WebSocket");
    case Answerer::audio_desk:
      return api::CommandError::internal("audio tests are answered by the audio desk");
    case Answerer::audio_programs:
      return api::CommandError::internal("audio programs are answered off the recorder state");
    case Answerer::capture_listings:
      return api::CommandError::internal("capture devices are listed by the media backend");
    case Answerer::orchestrator:
      break;
  }
  return api::CommandError::internal(fmt::format("`{}` is the orchestrator's own", command.tag()));
}

}  // namespace ovist_recorder::commands
