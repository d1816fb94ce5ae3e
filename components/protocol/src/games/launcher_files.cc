// The launcher file readers.
#include "protocol/games/launcher_files.h"

namespace ovist_protocol::games {

// Parses the text straight into a RawItem; a parse fault comes back in the Result.
json::Result<epic::RawItem> epic::read_item(std::string_view text) { return json::from_json<RawItem>(text); }

json::Result<riot::Game> riot::read_installs(std::string_view text) { return json::from_json<Game>(text); }

}  // namespace ovist_protocol::games
