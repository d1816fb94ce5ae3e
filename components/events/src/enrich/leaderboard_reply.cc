// The leaderboard reply's reader.
#include "events/enrich/leaderboard_reply.h"

#include "events/outside_json.h"

namespace ovist_events::enrich {

// Reduces the reader's error to text, so that lookup can put it into its message without knowing
// the JSON error type.
std::expected<Response, std::string> read_response(std::string_view body) {
  auto reply = outside_json::read_document<Response>(body);
  if (!reply) return std::unexpected(reply.error().text());
  return std::move(*reply);
}

}  // namespace ovist_events::enrich
