// The leaderboard reply's reader.
#include "events/enrich/leaderboard_reply.h"

#include "protocol/json.h"

namespace ovist_events::enrich {

std::expected<Response, std::string> read_response(std::string_view body) {
  auto reply = json::from_json<Response>(body);
  if (!reply) return std::unexpected(reply.error().display());
  return std::move(*reply);
}

}  // namespace ovist_events::enrich
