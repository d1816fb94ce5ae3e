// The texts of the orchestrator's command errors.
#include "recorder/commands/command_errors.h"

#include <fmt/format.h>

namespace ovist_recorder::commands::errors {

// An invalid cursor came in with the request, so the caller is told it was a bad one; every other
// library error is reported as internal.
CommandError from_library(const library::LibraryError& e) {
  if (e.kind() == library::LibraryError::Kind::invalid_cursor) return CommandError::bad_request(e.message());
  return CommandError::internal(e.message());
}

// Anything but Missing::session reads as "clip", so a new kind of missing thing needs its own word
// here.
CommandError not_found(Missing kind, const ovist_protocol::Uuid& id) {
  return CommandError::not_found(
      fmt::format("{} {} does not exist", kind == Missing::session ? "session" : "clip", id.to_string()));
}

CommandError no_session(const ovist_protocol::SessionId& id) { return not_found(Missing::session, id.uuid); }
CommandError no_clip(const ovist_protocol::ClipId& id) { return not_found(Missing::clip, id.uuid); }

// A copy named by the command but absent is not_found, whereas no_copy_to_read reports a similar
// lack as a conflict with the clip's state.
CommandError no_copy(const ovist_protocol::ClipId& id, const ovist_protocol::library::PlacementLocation& at) {
  return CommandError::not_found(fmt::format("clip {} has no copy at {}", id.to_string(), at.to_key()));
}

// Returned by check_copy_removal when no other location holds a present copy.
CommandError last_copy() { return CommandError::conflict("this is the last copy of the clip; it can only be moved"); }

CommandError storage_box_does_not_record() {
  return CommandError::conflict("this PC is a storage box; it doesn't record");
}

// The command type is set in backticks in the text, as misrouted does with a command's tag.
CommandError not_in_this_build(std::string_view command_type) {
  return CommandError::unavailable(fmt::format("`{}` is not available in this build yet", command_type));
}

CommandError transfer_running() { return CommandError::conflict("a transfer of this clip is running"); }

CommandError clip_not_ready() { return CommandError::conflict("the clip has no finished file yet"); }

CommandError no_copy_to_read(const ovist_protocol::library::PlacementLocation& at) {
  return CommandError::conflict(fmt::format("the clip has no copy at {}", at.to_key()));
}

CommandError copy_on_this_pc(const ovist_protocol::library::PlacementLocation& at) {
  return CommandError::conflict(fmt::format("this PC already has a copy at {}", at.to_key()));
}

CommandError another_transfer(const ovist_protocol::TransferId& id) {
  return CommandError::conflict(fmt::format("transfer {} is another transfer", id.to_string()));
}

// Same kind as volume_offline, but the text says that the clip is on the missing volume, so the
// user knows which one to connect.
CommandError source_volume_offline(const ovist_protocol::VolumeId& id) {
  return CommandError::unavailable(fmt::format("volume {} with the clip is not connected", id.to_string()));
}

CommandError volume_offline(const ovist_protocol::VolumeId& id) {
  return CommandError::unavailable(fmt::format("volume {} is not connected", id.to_string()));
}

// Unavailable and not conflict, like the volume errors: the command may work once the connection
// is there.
CommandError not_linked() { return CommandError::unavailable("this PC is not linked to Halvane Cloud"); }

}  // namespace ovist_recorder::commands::errors
