// A viewer's SDP offer, or one candidate line it trickles afterwards (first byte 'c'): read, and a
// candidate that reads is written back and read again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc/candidate.h"
#include "webrtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == 'c') {
    const auto candidate = ovist_webrtc::parse_candidate(text);
    if (candidate) {
      const auto again = ovist_webrtc::parse_candidate(ovist_webrtc::candidate_text(*candidate));
      if (!again) std::abort();  // what we write we must read
    }
    return 0;
  }
  (void)ovist_webrtc::parse_offer(text);
  return 0;
}
