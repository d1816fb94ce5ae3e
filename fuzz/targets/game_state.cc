// The posts a game's state integration sends (CS2 game-state JSON): each read by the outside-JSON
// reader and compared with the state of the posts before it, as the endpoint does. Posts are
// separated by NUL bytes in one input.
#include <cstdint>
#include <string_view>

#include "events/sources/cs2/gsi_diff.h"
#include "events/sources/cs2/gsi_payload.h"

namespace cs2 = ovist_events::sources::cs2::gsi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  cs2::GsiPrevious previous;
  previous.map_names = {{"de_dust2", "Dust II"}};
  for (int post = 0; post < 8; ++post) {
    const auto end = rest.find('\0');
    const auto body = rest.substr(0, end);
    if (auto payload = cs2::read_payload(body)) {
      (void)cs2::diff(previous, *payload);
    } else {
      (void)payload.error().text();
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
