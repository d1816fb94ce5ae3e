// ICE candidates (RFC 8445) and their SDP attribute text (RFC 8839): reading the viewer's, making
// the host and server-reflexive ones of this side. Only UDP candidates exist here. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webrtc/address.h"
#include "webrtc/error.h"

namespace ovist_webrtc {

enum class CandidateKind { host, server_reflexive, peer_reflexive, relayed };

struct Candidate {
  std::string foundation;
  std::uint16_t component = 1;
  std::uint32_t priority = 0;
  SocketAddress address;
  CandidateKind kind = CandidateKind::host;
  // `raddr`/`rport`: the base of a server-reflexive candidate of this side.
  std::optional<SocketAddress> related;

  // The address datagrams of a local candidate leave from.
  const SocketAddress& base() const { return related && kind != CandidateKind::host ? *related : address; }
  bool operator==(const Candidate&) const = default;
};

// "candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host" and the like; a leading "a=" is not
// part of it. Extension pairs after the type are read and dropped; transports other than UDP,
// and addresses that are not IP literals, are refused.
std::expected<Candidate, Error> parse_candidate(std::string_view text);
// The attribute text of RFC 8839, "candidate:…", with `raddr` and `rport` for a related address.
std::string candidate_text(const Candidate& candidate);

// Candidates of this side. The transport must be "udp" (any case); the address must be a
// specified one with a port; a server-reflexive candidate and its base share one IP version.
std::expected<Candidate, Error> host_candidate(const SocketAddress& address, std::string_view transport);
std::expected<Candidate, Error> server_reflexive_candidate(const SocketAddress& address, const SocketAddress& base,
                                                           std::string_view transport);

// RFC 8445's priority: type preference, local preference and component.
std::uint32_t candidate_priority(CandidateKind kind, std::uint16_t local_preference, std::uint16_t component = 1);

}  // namespace ovist_webrtc
