/*
 * Turns a command failure into the ApiError sent to a client. Each kind keeps the code of its own
 * name. The two range kinds build their message from asked and limit and leave text unused, while
 * the other kinds pass text on.
 */
#include "protocol/api/command_error.h"

#include <fmt/core.h>

namespace ovist_protocol::api {

ApiError CommandError::to_api_error() const {
  switch (kind) {
    case CommandErrorKind::bad_request: return {ErrorCode::bad_request, text};
    case CommandErrorKind::not_found: return {ErrorCode::not_found, text};
    case CommandErrorKind::conflict: return {ErrorCode::conflict, text};
    case CommandErrorKind::not_yet_available:
      return {ErrorCode::not_yet_available, fmt::format("range ends at {} but the session is only sealed until {}",
                                                        json::debug_form(asked), json::debug_form(limit))};
    case CommandErrorKind::expired:
      return {ErrorCode::expired, fmt::format("range starts at {} but the buffer only holds media from {}",
                                              json::debug_form(asked), json::debug_form(limit))};
    case CommandErrorKind::unavailable: return {ErrorCode::unavailable, text};
    // Leaves the switch for the return below, which also catches a kind outside the enumerators;
    // there text gets the "internal error: " prefix.
    case CommandErrorKind::internal: break;
  }
  return {ErrorCode::internal, "internal error: " + text};
}

}  // namespace ovist_protocol::api
