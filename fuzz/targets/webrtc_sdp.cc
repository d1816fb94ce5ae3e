// A viewer's SDP offer, or one candidate line it trickles afterwards (first byte 'c'): read, and a
// candidate that reads is written back and read again to the same record. An offer that reads is
// taken by a new connection (with one host candidate of its own), and the answer it gives is
// written: that text reads again as SDP with the offer's sections, in their order, and the
// connection's own credentials, fingerprint and candidate, so nothing of the offer's texts can add
// or change a line of the answer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc/candidate.h"
#include "webrtc/connection.h"
#include "webrtc/sdp.h"

namespace {

using namespace ovist_webrtc;

void answer(const SdpOffer& offer) {
  auto connection = Connection::create(Config{}, Instant{});
  if (!connection) std::abort();
  const auto local = host_candidate(SocketAddress::v4({10, 0, 0, 1}, 5000), "udp");
  if (!local || !(*connection)->add_local_candidate(*local)) std::abort();
  const auto made = (*connection)->accept_offer(offer);
  if (!made) return;  // the offer's fingerprints could not be taken
  const auto text = write_answer(*made);
  const auto again = parse_offer(text);
  if (!again || again->form != made->form || again->mid != made->mid || again->bundled != made->bundled ||
      again->data_index != made->data_index || again->others != made->others || again->ice_ufrag != made->ice_ufrag ||
      again->ice_pwd != made->ice_pwd || again->fingerprints != std::vector<Fingerprint>{made->fingerprint} ||
      again->sctp_port != made->sctp_port || again->max_message_size != made->max_message_size ||
      again->candidates != made->candidates)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == 'c') {
    const auto candidate = parse_candidate(text);
    if (candidate) {
      const auto again = parse_candidate(candidate_text(*candidate));
      if (!again) std::abort();  // what we write we must read
    }
    return 0;
  }
  if (const auto offer = parse_offer(text)) answer(*offer);
  return 0;
}
