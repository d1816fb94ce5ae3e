// The texts of the orchestrator's command errors.
#include "recorder/orchestrator/command_errors.h"

#include <fmt/format.h>

namespace ovist_recorder::orchestrator::errors {

// Only an invalid cursor is put down to the caller's request; every other library error becomes an
// internal one. The message is passed on unchanged either way.
CommandError from_library(const ::ovist_recorder::library::LibraryError& e) {
  if (e.kind() == ::ovist_recorder::library::LibraryError::Kind::invalid_cursor) return CommandError::bad_request(e.message());
  return CommandError::internal(e.message());
}

CommandError no_session(const ovist_protocol::SessionId& id) {
  return CommandError::not_found(fmt::format("session {} does not exist", id.to_string()));
}

CommandError storage_box_does_not_record() {
  return CommandError::conflict("this PC is a storage box; it doesn't record");
}

// The command's type stands between backticks in the text, so a type of `x` gives "`x` is not
// available in this build yet".
CommandError not_in_this_build(std::string_view command_type) {
  return CommandError::unavailable(fmt::format("`{}` is not available in this build yet", command_type));
}

}  // namespace ovist_recorder::orchestrator::errors
