// The errors command answers end in, their texts kept in one place, and how a library failure
// becomes one.
#pragma once

#include <string_view>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "recorder/library/error.h"

namespace ovist_recorder::orchestrator::errors {

using ovist_protocol::api::CommandError;

// badRequest "invalid cursor `{}`" for a cursor; internal with the library's text otherwise.
CommandError from_library(const ::ovist_recorder::library::LibraryError& e);

CommandError no_session(const ovist_protocol::SessionId& id);
CommandError storage_box_does_not_record();
CommandError not_in_this_build(std::string_view command_type);

}  // namespace ovist_recorder::orchestrator::errors
