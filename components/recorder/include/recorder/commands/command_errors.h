// The errors command answers end in, their texts kept in one place, and how a library failure
// becomes one.
#pragma once

#include <string_view>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/placement.h"
#include "recorder/library/error.h"

namespace ovist_recorder::commands::errors {

using ovist_protocol::api::CommandError;

// badRequest "invalid cursor `{}`" for a cursor; internal with the library's text otherwise.
CommandError from_library(const library::LibraryError& e);

// not_found "session {} does not exist" or "clip {} does not exist", the id in its hyphenated form.
enum class Missing { session, clip };
CommandError not_found(Missing kind, const ovist_protocol::Uuid& id);
CommandError no_session(const ovist_protocol::SessionId& id);
CommandError no_clip(const ovist_protocol::ClipId& id);
// not_found "clip {} has no copy at {}" with the location's text key.
CommandError no_copy(const ovist_protocol::ClipId& id, const ovist_protocol::library::PlacementLocation& at);
CommandError last_copy();
CommandError storage_box_does_not_record();
CommandError not_in_this_build(std::string_view command_type);

// The refusals that transfers and peer legs share.
// conflict "a transfer of this clip is running".
CommandError transfer_running();
// conflict "the clip has no finished file yet".
CommandError clip_not_ready();
// conflict "the clip has no copy at {}" with the location's text key.
CommandError no_copy_to_read(const ovist_protocol::library::PlacementLocation& at);
// conflict "this PC already has a copy at {}" with the location's text key.
CommandError copy_on_this_pc(const ovist_protocol::library::PlacementLocation& at);
// conflict "transfer {} is another transfer".
CommandError another_transfer(const ovist_protocol::TransferId& id);
// unavailable "volume {} with the clip is not connected" / "volume {} is not connected".
CommandError source_volume_offline(const ovist_protocol::VolumeId& id);
CommandError volume_offline(const ovist_protocol::VolumeId& id);
// unavailable "this PC is not linked to Halvane Cloud".
CommandError not_linked();

}  // namespace ovist_recorder::commands::errors
