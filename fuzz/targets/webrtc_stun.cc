// One datagram on the ICE socket: the STUN reader, the attribute walk and the address decoders,
// then the ICE agent that takes it, with credentials of both sides set as in a session. The agent
// also takes the datagram signed anew (its attributes before MESSAGE-INTEGRITY, then a valid
// MESSAGE-INTEGRITY and FINGERPRINT), so that mutations reach past the checks of authenticity.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ice/agent.h"
#include "webrtc/candidate.h"
#include "webrtc/stun.h"

namespace {

using namespace ovist_webrtc;

constexpr std::string_view kLocalPassword = "localpassword0123456789";
constexpr std::string_view kRemotePassword = "viewerpassword012345678";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  stun::TransactionId id{};
  if (const auto m = stun::parse(bytes)) {
    (void)stun::fingerprint_matches(*m);
    (void)stun::integrity_matches(*m, kLocalPassword);
  }
  if (stun::read_header(bytes) && size >= 20) {
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = data[8 + i];
    stun::AttributeReader walk(bytes, static_cast<std::uint16_t>(size - 20));
    stun::Attribute a;
    while (walk.next(a) == stun::AttributeReader::Step::attribute) {
      (void)stun::decode_mapped_address(a.value);
      (void)stun::decode_xor_mapped_address(a.value, id);
    }
  }
  std::optional<std::vector<std::uint8_t>> signed_anew;
  if (const auto header = stun::read_header(bytes); header && size >= 20) {
    stun::Builder again(header->type, header->transaction_id);
    stun::AttributeReader walk(bytes, static_cast<std::uint16_t>(size - 20));
    stun::Attribute a;
    while (walk.next(a) == stun::AttributeReader::Step::attribute && a.type != stun::attribute::kMessageIntegrity &&
           a.type != stun::attribute::kFingerprint)
      again.add(a.type, a.value);
    signed_anew = again.add_integrity(kLocalPassword).add_fingerprint().finish();
  }
  const auto local = SocketAddress::v4({10, 0, 0, 1}, 5000);
  ice::Agent agent("LOCL", std::string(kLocalPassword), 1, ice::Instant{});
  agent.set_remote_credentials("VIEW", std::string(kRemotePassword));
  agent.add_local(*host_candidate(local, "udp"));
  (void)agent.handle_stun(ice::Instant{}, SocketAddress::v4({10, 0, 1, 7}, 6000), local, bytes);
  while (agent.poll_transmit()) {
  }
  if (signed_anew) {
    (void)agent.handle_stun(ice::Instant{}, SocketAddress::v4({10, 0, 1, 8}, 6000), local, *signed_anew);
    while (agent.poll_transmit()) {
    }
  }
  return 0;
}
