// The Zenthra leaderboard's reply to a post-match lookup, read as the lookup reads it: the
// outside-JSON reader into the reply's entries, or its fault's text.
#include <cstdint>
#include <string_view>

#include "events/enrich/leaderboard_reply.h"
#include "support/pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = ovist_events::enrich::read_response(halvane_fuzz::text_of(data, size));
  if (!reply) (void)reply.error().size();
  return 0;
}
