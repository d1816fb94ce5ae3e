// What answers a direct-playback search for a viewer's `.local` name: an mDNS response read for
// the A and AAAA records of the name, which the viewer chose too. The input is the name, a NUL,
// then the message. Our own query for the name is no answer to it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "recorder/cloud/playback/direct/platform/mdns.h"
#include "support/pieces.h"

namespace direct = ovist_recorder::cloud::playback::direct;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = halvane_fuzz::pieces(halvane_fuzz::text_of(data, size), std::string_view("\0", 1), 2);
  if (parts.size() < 2) return 0;
  const std::string_view name = parts[0];
  const auto message = std::span(reinterpret_cast<const std::uint8_t*>(parts[1].data()), parts[1].size());
  (void)direct::mdns_addresses_for(message, name);
  const auto query = direct::mdns_query(name);
  if (!direct::mdns_addresses_for(query, name).empty()) std::abort();
  return 0;
}
