// The stack's error texts.
#include "webrtc/error.h"

#include <fmt/format.h>

namespace ovist_webrtc {
namespace {

// Builds the Error values of the stack, each an ErrorKind with a readable text. Refused datagrams
// get a fixed sentence chosen by their Refusal, while the other factories either pass on the
// caller's detail, wrap it in a format or use a fixed text.
const char* refusal_text(Refusal why) {
  switch (why) {
    case Refusal::stun_malformed: return "the STUN message does not parse";
    case Refusal::stun_bad_fingerprint: return "the STUN message's FINGERPRINT does not match it";
    case Refusal::stun_no_integrity: return "the STUN message has no valid MESSAGE-INTEGRITY";
    case Refusal::stun_other_ufrag: return "the STUN request names another ufrag";
    case Refusal::stun_not_binding: return "the STUN message is not a Binding";
    case Refusal::stun_no_priority: return "the STUN request has no PRIORITY";
    case Refusal::stun_unknown_transaction: return "the STUN response answers no request of this connection";
    case Refusal::unknown_local_address: return "the datagram arrived at an address this connection does not offer";
    case Refusal::dtls_unchecked_source: return "DTLS from an address that passed no connectivity check";
    case Refusal::dtls_before_offer: return "DTLS before an offer was taken";
    case Refusal::dtls_after_failure: return "DTLS after the handshake failed";
  }
  // Reached only by a value with no case above. With no default in the switch, a compiler can warn
  // when a new Refusal lacks its text.
  return "the datagram was refused";
}

}  // namespace

Error Error::sdp(std::string detail) { return {ErrorKind::invalid_sdp, std::move(detail)}; }
Error Error::candidate(std::string detail) { return {ErrorKind::invalid_candidate, std::move(detail)}; }
Error Error::unknown_datagram() { return {ErrorKind::unknown_datagram, "the datagram is of no kind this stack handles"}; }
Error Error::refused(Refusal why) { return {ErrorKind::refused, refusal_text(why)}; }
Error Error::offer_taken() { return {ErrorKind::offer, "the connection has taken an offer already"}; }
// The prefix is added here, so callers pass the bare reason: "reading failed" becomes "DTLS:
// reading failed".
Error Error::dtls(std::string detail) { return {ErrorKind::dtls, fmt::format("DTLS: {}", detail)}; }
Error Error::sctp(std::string detail) { return {ErrorKind::sctp, fmt::format("SCTP: {}", detail)}; }
// Both parameters have the same type, so swapped arguments would compile unnoticed. The size comes
// first: 300 and 200 give "a message of 300 bytes is over the viewer's limit of 200 bytes".
Error Error::too_large(std::uint64_t size, std::uint64_t limit) {
  return {ErrorKind::channel, fmt::format("a message of {} bytes is over the viewer's limit of {} bytes", size, limit)};
}
Error Error::closed() { return {ErrorKind::closed, "the connection is closed"}; }
// No prefix is added, so the detail has to say by itself what failed.
Error Error::crypto(std::string detail) { return {ErrorKind::crypto, std::move(detail)}; }

}  // namespace ovist_webrtc
