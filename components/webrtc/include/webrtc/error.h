// The stack's one error type: a kind to branch on and the text that says what went wrong. The
// texts live in error.cc.
#pragma once

#include <cstdint>
#include <string>

namespace ovist_webrtc {

enum class ErrorKind {
  invalid_sdp,        // the offer does not parse
  invalid_candidate,  // a candidate text does not parse, or a candidate cannot be made
  unknown_datagram,   // received bytes of no kind the stack handles
  refused,            // a received datagram the stack did not take
  offer,              // an offer at the wrong time
  dtls,               // the DTLS layer failed
  sctp,               // the SCTP layer failed
  channel,            // a channel write the stack refuses
  closed,             // the connection is closed
  crypto,             // OpenSSL or the random source failed
};

// Why a received datagram was not taken.
enum class Refusal {
  stun_malformed,
  stun_bad_fingerprint,
  stun_no_integrity,
  stun_other_ufrag,
  stun_not_binding,
  stun_no_priority,
  stun_unknown_transaction,
  unknown_local_address,
  dtls_unchecked_source,
  dtls_before_offer,
  dtls_after_failure,
};

struct Error {
  ErrorKind kind;
  std::string message;

  static Error sdp(std::string detail);
  static Error candidate(std::string detail);
  static Error unknown_datagram();
  static Error refused(Refusal why);
  static Error offer_taken();
  static Error dtls(std::string detail);
  static Error sctp(std::string detail);
  static Error too_large(std::uint64_t size, std::uint64_t limit);
  static Error closed();
  static Error crypto(std::string detail);
};

}  // namespace ovist_webrtc
