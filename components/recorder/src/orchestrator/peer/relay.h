// What both halves of a peer leg share: the relay's address, the rule that decides whether a
// failed attempt is tried again, and the wait before the next one. Any task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/clock.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::peer {

// A leg makes at most this many attempts.
inline constexpr int kLegAttempts = 3;

// Told the bytes of the file moved so far; never blocks (a full channel drops the report).
using LegProgress = std::function<void(std::uint64_t bytes_done)>;

// "{base}/v1/transfers/{id}/relay".
std::string relay_url(const cloud::client::CloudClient& client, const ovist_protocol::TransferId& transfer);

// Whether attempt `attempt` (from 1), failed with `error`, is tried again: below the last attempt,
// and only when the relay may answer otherwise next time (no reply, a server-side or throttling
// status, 400, a storage refusal, a checksum mismatch); never for a local file's failure.
bool try_again(const cloud::client::CloudError& error, int attempt);

// The pause after failed attempt `attempt`: attempt × 500 ms.
std::chrono::milliseconds pause_after(int attempt);

// Logs "{warning}" under the peer target with the attempt and the error, then sleeps the pause on
// `clock` (the system's when none).
ovist_runtime::Task<void> before_next_attempt(std::string_view warning, const ovist_protocol::TransferId& transfer,
                                              int attempt, const cloud::client::CloudError& error,
                                              std::shared_ptr<cloud::Clock> clock);

}  // namespace ovist_recorder::orchestrator::peer
