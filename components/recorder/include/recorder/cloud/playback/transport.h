// What the two senders of a playback share: a piece transport (the cloud relay, the direct
// channel) delivers one piece at a time and finishes once after the last, and the driver runs it
// over the pieces against the playback's stop token. The session task awaits the driver; the
// transport runs inside that task, never beside it.
#pragma once

#include <optional>
#include <span>

#include "protocol/settings/playback_reports.h"
#include "recorder/cloud/playback/local_piece.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

// Why a playback failed, as the cloud is told.
using RelayFailure = ovist_protocol::settings::PlaybackFailure;

// The end of one transport step: done, the other side ended the playback, or failed for good.
struct PieceOutcome {
  enum class Kind { sent, stopped, failed };
  Kind kind = Kind::sent;
  RelayFailure reason = RelayFailure::send_failed;  // failed only

  static PieceOutcome sent() { return {Kind::sent}; }
  static PieceOutcome stopped() { return {Kind::stopped}; }
  static PieceOutcome failed(RelayFailure reason) { return {Kind::failed, reason}; }
  bool operator==(const PieceOutcome&) const = default;
};

class PieceTransport {
 public:
  virtual ~PieceTransport() = default;
  virtual ovist_runtime::Task<PieceOutcome> send_piece(const LocalPiece& piece) = 0;
  // Once, after the last piece (or at once for none).
  virtual ovist_runtime::Task<PieceOutcome> finish() = 0;
};

namespace transport {

// Sends every piece in order, then finishes. Each step races the stop token, which ends the run
// at once (the step dropped where it is) with no failure; `stopped` ends it with none, `failed`
// with its reason, the later pieces unsent.
ovist_runtime::Task<std::optional<RelayFailure>> start(PieceTransport& transport, std::span<const LocalPiece> pieces,
                                                       ovist_runtime::CancellationToken stop);

}  // namespace transport
}  // namespace ovist_recorder::cloud::playback
