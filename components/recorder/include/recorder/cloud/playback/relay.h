// The cloud relay sender: each piece, one after another, uploaded to
// "/playbacks/{id}/pieces/{seq}" by the upload protocol (its digest to "/upload", the plan's
// presigned PUTs paced by the shared pacer, "/complete"), each piece tried at most three times
// 500 ms apart. The cloud hands the pieces on to the viewer. Runs inside the playback's session
// task; the log target is `ovist_recorder::cloud::playback::transport`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/playback/transport.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "runtime/blocking.h"
#include "runtime/cancellation.h"

namespace ovist_recorder::cloud::playback {

inline constexpr std::uint32_t kRelayAttempts = 3;
inline constexpr std::chrono::milliseconds kRelayRetryPause{500};

// What the relay works from: a view over the playback's session, which outlives the run.
struct RelayJob {
  client::CloudClient client;
  std::shared_ptr<upload::pace::Pacer> pacer;
  std::span<const LocalPiece> pieces;
  ovist_runtime::CancellationToken stop;
  ovist_protocol::PlaybackId playback_id;
  // The pauses between attempts.
  std::shared_ptr<Clock> clock;
  // The part digests are computed there.
  ovist_runtime::BlockingPool* pool = nullptr;
};

// Relays the pieces from position `from` on (none at or past the end): no failure when all went
// or the playback was stopped (by the token, or by the cloud's 404, 409 or 429), else why not.
ovist_runtime::Task<std::optional<RelayFailure>> relay_pieces(const RelayJob& job, std::uint32_t from);

}  // namespace ovist_recorder::cloud::playback
