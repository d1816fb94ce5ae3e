// The result of a clips-module step that a command may answer with: a value or the command error.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"

namespace ovist_recorder::orchestrator::clips {

template <class T>
using CommandResult = std::expected<T, ovist_protocol::api::CommandError>;

}  // namespace ovist_recorder::orchestrator::clips
