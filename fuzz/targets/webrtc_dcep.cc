// A DATA_CHANNEL_OPEN message as a viewer's SCTP stream delivers it.
#include <cstdint>
#include <span>

#include "dcep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ovist_webrtc::dcep::parse_open(std::span<const std::uint8_t>(data, size));
  return 0;
}
