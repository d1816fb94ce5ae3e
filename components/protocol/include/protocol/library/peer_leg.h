// One PC's part of a transfer between two PCs, which the cloud runs through its relay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/placement.h"
#include "protocol/library/transfer.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// This PC sends its copy at `from` to the relay.
using PeerSend = json::Unit<"send">;

// This PC fetches the file from the relay, checks it against `sha256` and keeps `clip`.
struct PeerReceive {
  Clip clip;
  // Lower-case hexadecimal SHA-256 of the source file; compared as exact text.
  std::string sha256;
  static constexpr std::string_view kTag = "receive";
  static constexpr auto fields() {
    using S = PeerReceive;
    return json::fields(json::field("clip", &S::clip), json::field("sha256", &S::sha256));
  }
  bool operator==(const PeerReceive&) const = default;
};

// The target holds its copy now: this PC records `placement`.
struct PeerConfirm {
  MediaPlacement placement;
  static constexpr std::string_view kTag = "confirm";
  static constexpr auto fields() { return json::fields(json::field("placement", &PeerConfirm::placement)); }
  bool operator==(const PeerConfirm&) const = default;
};

struct PeerStep : json::Tagged<PeerSend, PeerReceive, PeerConfirm> {
  static constexpr std::string_view kJsonName = "PeerStep";
  using Tagged::Tagged;
};

struct PeerLeg {
  TransferId transfer_id;
  ClipId clip_id;
  TransferKind kind = TransferKind::copy;
  PlacementLocation from;
  PlacementLocation to;
  std::uint64_t bytes = 0;
  TransferPriority priority = TransferPriority::user;
  PeerStep step;
  static constexpr std::string_view kJsonName = "PeerLeg";
  static constexpr auto fields() {
    using S = PeerLeg;
    return json::fields(json::field("transferId", &S::transfer_id), json::field("clipId", &S::clip_id),
                        json::field("kind", &S::kind), json::field("from", &S::from), json::field("to", &S::to),
                        json::field("bytes", &S::bytes), json::field("priority", &S::priority),
                        json::field("step", &S::step));
  }
  bool operator==(const PeerLeg&) const = default;
};

// The relay's answer once a file has been sent to it.
struct RelayReceipt {
  UnixMillis expires_at;
  static constexpr std::string_view kJsonName = "RelayReceipt";
  static constexpr auto fields() { return json::fields(json::field("expiresAt", &RelayReceipt::expires_at)); }
  bool operator==(const RelayReceipt&) const = default;
};

}  // namespace ovist_protocol::library

namespace ovist_protocol::json {

// `bytes` shows as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<library::PeerLeg> {
  using T = library::PeerLeg;
  static void debug(std::string& out, const T& v) {
    out += "PeerLeg { transfer_id: " + debug_form(v.transfer_id) + ", clip_id: " + debug_form(v.clip_id) +
           ", kind: " + debug_form(v.kind) + ", from: " + debug_form(v.from) + ", to: " + debug_form(v.to) +
           ", bytes: " + debug_form(Bytes{v.bytes}) + ", priority: " + debug_form(v.priority) + ", step: " +
           debug_form(v.step) + " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::PeerStep>;
extern template struct RecordCodec<library::PeerLeg>;
extern template struct RecordCodec<library::RelayReceipt>;
}  // namespace ovist_protocol::json
