// Transfers: one copy or move of a clip's footage from one location to another, with the part
// that only a transfer between two PCs carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/placement.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// With `move`, the source's copy is removed once the target holds its own.
enum class TransferKind { copy, move };
constexpr auto json_enum_names(TransferKind) { return json::EnumNames<2>{"TransferKind", {"copy", "move"}}; }

// Whether work gives way to game capture.
enum class TransferPriority { user, background };
constexpr auto json_enum_names(TransferPriority) {
  return json::EnumNames<2>{"TransferPriority", {"user", "background"}};
}

struct TransferRunning {
  float progress = 0;
  std::uint64_t bytes_done = 0;
  static constexpr std::string_view kTag = "running";
  static constexpr auto fields() {
    using S = TransferRunning;
    return json::fields(json::field("progress", &S::progress), json::field("bytesDone", &S::bytes_done));
  }
  bool operator==(const TransferRunning&) const = default;
};

struct TransferFailed {
  std::string error;
  static constexpr std::string_view kTag = "failed";
  static constexpr auto fields() { return json::fields(json::field("error", &TransferFailed::error)); }
  bool operator==(const TransferFailed&) const = default;
};

using TransferQueued = json::Unit<"queued">;
using TransferDone = json::Unit<"done">;
using TransferCancelled = json::Unit<"cancelled">;

struct TransferState : json::Tagged<TransferQueued, TransferRunning, TransferDone, TransferFailed, TransferCancelled> {
  static constexpr std::string_view kJsonName = "TransferState";
  using Tagged::Tagged;
  // Queued or running.
  bool live() const { return is<TransferQueued>() || is<TransferRunning>(); }
};

// The running state after `bytes_done` of `bytes`: a `bytes` of 0 counts as 1, capped at 1.
TransferRunning running_after(std::uint64_t bytes_done, std::uint64_t bytes);

enum class PeerRoute { relay };
constexpr auto json_enum_names(PeerRoute) { return json::EnumNames<1>{"PeerRoute", {"relay"}}; }

using PeerSending = json::Unit<"sending">;
struct PeerRelayed {
  UnixMillis expires_at;
  static constexpr std::string_view kTag = "relayed";
  static constexpr auto fields() { return json::fields(json::field("expiresAt", &PeerRelayed::expires_at)); }
  bool operator==(const PeerRelayed&) const = default;
};
using PeerReceiving = json::Unit<"receiving">;
using PeerConfirming = json::Unit<"confirming">;

struct PeerStage : json::Tagged<PeerSending, PeerRelayed, PeerReceiving, PeerConfirming> {
  static constexpr std::string_view kJsonName = "PeerStage";
  using Tagged::Tagged;
};

struct PeerTransfer {
  PeerRoute route = PeerRoute::relay;
  PeerStage stage;
  static constexpr std::string_view kJsonName = "PeerTransfer";
  static constexpr auto fields() {
    using S = PeerTransfer;
    return json::fields(json::field("route", &S::route), json::field("stage", &S::stage));
  }
  bool operator==(const PeerTransfer&) const = default;
};

struct Transfer {
  TransferId id;
  ClipId clip_id;
  TransferKind kind = TransferKind::copy;
  PlacementLocation from;
  PlacementLocation to;
  TransferState state;
  std::uint64_t bytes = 0;
  UnixMillis created_at;
  UnixMillis updated_at;
  // Only for a transfer between two PCs in which this PC takes part.
  std::optional<PeerTransfer> peer;
  static constexpr std::string_view kJsonName = "Transfer";
  static constexpr auto fields() {
    using S = Transfer;
    return json::fields(json::field("id", &S::id), json::field("clipId", &S::clip_id), json::field("kind", &S::kind),
                        json::field("from", &S::from), json::field("to", &S::to), json::field("state", &S::state),
                        json::field("bytes", &S::bytes), json::field("createdAt", &S::created_at),
                        json::field("updatedAt", &S::updated_at), json::field("peer", &S::peer).omit_if_none());
  }
  bool operator==(const Transfer&) const = default;
};

// The body with which the recorder asks the cloud to run a transfer.
struct TransferRequest {
  TransferKind kind = TransferKind::copy;
  PlacementLocation from;
  PlacementLocation to;
  TransferPriority priority = TransferPriority::user;
  static constexpr std::string_view kJsonName = "TransferRequest";
  static constexpr auto fields() {
    using S = TransferRequest;
    return json::fields(json::field("kind", &S::kind), json::field("from", &S::from), json::field("to", &S::to),
                        json::field("priority", &S::priority));
  }
  bool operator==(const TransferRequest&) const = default;
};

}  // namespace ovist_protocol::library

namespace ovist_protocol::json {

// `bytes_done` shows as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<library::TransferState> {
  using T = library::TransferState;
  static void debug(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          using V = std::decay_t<decltype(alt)>;
          if constexpr (std::is_same_v<V, library::TransferRunning>) {
            out += "Running { progress: " + debug_form(alt.progress) + ", bytes_done: " +
                   debug_form(Bytes{alt.bytes_done}) + " }";
          } else {
            out += pascal_case(V::kTag);
            debug_members(out, alt);
          }
        },
        v.value);
  }
};

}  // namespace ovist_protocol::json

namespace ovist_protocol::json {

// `bytes` shows as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<library::Transfer> {
  using T = library::Transfer;
  static void debug(std::string& out, const T& v) {
    out += "Transfer { id: " + debug_form(v.id) + ", clip_id: " + debug_form(v.clip_id) + ", kind: " +
           debug_form(v.kind) + ", from: " + debug_form(v.from) + ", to: " + debug_form(v.to) + ", state: " +
           debug_form(v.state) + ", bytes: " + debug_form(Bytes{v.bytes}) + ", created_at: " +
           debug_form(v.created_at) + ", updated_at: " + debug_form(v.updated_at) + ", peer: " + debug_form(v.peer) +
           " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::TransferState>;
extern template struct TaggedCodec<library::PeerStage>;
extern template struct RecordCodec<library::PeerTransfer>;
extern template struct RecordCodec<library::Transfer>;
extern template struct RecordCodec<library::TransferRequest>;
}  // namespace ovist_protocol::json
