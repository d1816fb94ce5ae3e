/*
 * Reads stored session statistics from JSON, giving an empty result when the text does not parse.
 */
#include "protocol/status/diagnostics_report.h"

namespace ovist_protocol::status {

std::optional<SessionStats> read_last_session(std::string_view stored) {
  auto stats = json::from_json<SessionStats>(stored);
  if (!stats) return std::nullopt;
  return std::move(*stats);
}

}  // namespace ovist_protocol::status
