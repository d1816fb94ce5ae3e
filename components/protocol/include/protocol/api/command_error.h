// The error a command ends in when it does not answer a body, and its form on the wire.
#pragma once

#include <string>

#include "protocol/api/api_error.h"
#include "protocol/quantities.h"

namespace ovist_protocol::api {

enum class CommandErrorKind { bad_request, not_found, conflict, not_yet_available, expired, unavailable, internal };

struct CommandError {
  CommandErrorKind kind = CommandErrorKind::internal;
  // The text of every kind but the two media-time kinds.
  std::string text;
  // not_yet_available: the range end asked for and the time the session is sealed until;
  // expired: the range start asked for and the earliest time the buffer still holds.
  MediaTime asked{};
  MediaTime limit{};

  static CommandError bad_request(std::string text) { return {CommandErrorKind::bad_request, std::move(text)}; }
  static CommandError not_found(std::string text) { return {CommandErrorKind::not_found, std::move(text)}; }
  static CommandError conflict(std::string text) { return {CommandErrorKind::conflict, std::move(text)}; }
  static CommandError not_yet_available(MediaTime range_end, MediaTime sealed_until) {
    return {CommandErrorKind::not_yet_available, {}, range_end, sealed_until};
  }
  static CommandError expired(MediaTime range_start, MediaTime buffer_start) {
    return {CommandErrorKind::expired, {}, range_start, buffer_start};
  }
  static CommandError unavailable(std::string text) { return {CommandErrorKind::unavailable, std::move(text)}; }
  static CommandError internal(std::string text) { return {CommandErrorKind::internal, std::move(text)}; }

  // The error as the client receives it.
  ApiError to_api_error() const;

  bool operator==(const CommandError&) const = default;
};

// The error of a request that reaches the orchestrator after it has stopped.
inline constexpr std::string_view kShuttingDown = "the recorder is shutting down";

}  // namespace ovist_protocol::api
