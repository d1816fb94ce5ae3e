// The viewer's SDP offer and this side's answer (RFC 8866 with JSEP's rules): one data-channel
// section, in RFC 8841's form (`UDP/DTLS/SCTP webrtc-datachannel`, `a=sctp-port`) or the older
// one (`DTLS/SCTP 5000`, `a=sctpmap`); other sections are answered as rejected. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webrtc/candidate.h"
#include "webrtc/error.h"

namespace ovist_webrtc {

inline constexpr std::size_t kMaxOfferBytes = 65536;
// RFC 8841's value when the offer gives no `a=max-message-size`.
inline constexpr std::uint64_t kDefaultMaxMessageSize = 65536;

enum class SctpForm { sctp_port, sctpmap };
enum class SetupRole { actpass, active, passive };
enum class HashAlgorithm { sha256, sha384, sha512 };

struct Fingerprint {
  HashAlgorithm algorithm = HashAlgorithm::sha256;
  std::vector<std::uint8_t> digest;
  bool operator==(const Fingerprint&) const = default;
};

// A media section the answer rejects: its `m=` fields and `mid`, as offered.
struct RejectedSection {
  std::string media;
  std::string protocol;
  std::string formats;
  std::optional<std::string> mid;
  bool operator==(const RejectedSection&) const = default;
};

struct SdpOffer {
  SctpForm form = SctpForm::sctp_port;
  std::optional<std::string> mid;
  bool bundled = false;  // the data section's mid is in the session's BUNDLE group
  std::string ice_ufrag;
  std::string ice_pwd;
  std::vector<Fingerprint> fingerprints;  // only the algorithms above; at least one
  SetupRole setup = SetupRole::actpass;
  std::uint16_t sctp_port = 5000;
  std::uint64_t max_message_size = kDefaultMaxMessageSize;  // 0: no limit
  std::vector<Candidate> candidates;  // the UDP ones that parse; the others are left out
  std::size_t data_index = 0;         // the data section's place among all sections
  std::vector<RejectedSection> others;  // every other section, in order
};

// Fails with a text for "the viewer's offer is not valid SDP: {}". Over kMaxOfferBytes is one.
std::expected<SdpOffer, Error> parse_offer(std::string_view text);

struct SdpAnswer {
  std::uint64_t session_id = 0;
  SctpForm form = SctpForm::sctp_port;
  std::optional<std::string> mid;
  bool bundled = false;
  std::string ice_ufrag;
  std::string ice_pwd;
  Fingerprint fingerprint;  // sha-256 of this side's certificate
  SetupRole setup = SetupRole::active;
  std::uint16_t sctp_port = 5000;
  std::uint64_t max_message_size = 0;
  std::vector<Candidate> candidates;
  std::size_t data_index = 0;
  std::vector<RejectedSection> others;
};

// The answer's text, CRLF line ends.
std::string write_answer(const SdpAnswer& answer);

}  // namespace ovist_webrtc
