// The relay's address and the retry rule of the peer legs.
#include "orchestrator/peer/relay.h"

#include <fmt/format.h>

#include "runtime/log.h"
#include "orchestrator/peer/log_target.h"

namespace ovist_recorder::orchestrator::peer {

std::string relay_url(const cloud::client::CloudClient& client, const ovist_protocol::TransferId& transfer) {
  return cloud::client::api_url(client, fmt::format("/transfers/{}/relay", transfer.to_string()));
}

// Attempts count from 1, so with three allowed only the first and second can be followed by
// another. Of the relay's answers, a 503 is retried while a 404 ends the leg at once.
bool try_again(const cloud::client::CloudError& error, int attempt) {
  if (attempt >= kLegAttempts) return false;
  if (error.io()) return false;
  if (const auto* answered = error.answered()) {
    const auto s = answered->status;
    return s == 400 || s == 408 || s == 429 || (s >= 500 && s <= 599);
  }
  // Unreachable, a checksum mismatch, a storage refusal.
  return true;
}

// 500 ms after the first attempt and 1000 ms after the second; the third has no pause, as
// `try_again` refuses before it.
std::chrono::milliseconds pause_after(int attempt) { return std::chrono::milliseconds(500) * attempt; }

// `warning`, `transfer` and `error` are not copied into the coroutine, so the caller must keep
// them alive until the wait is over.
ovist_runtime::Task<void> before_next_attempt(std::string_view warning, const ovist_protocol::TransferId& transfer,
                                              int attempt, const cloud::client::CloudError& error,
                                              std::shared_ptr<cloud::Clock> clock) {
  OVIST_LOG_WARN(kTarget, warning, {"transfer_id", transfer.to_string()}, {"attempt", attempt}, {"err", error.display()});
  if (!clock) clock = cloud::system_clock();
  co_await clock->sleep_for(pause_after(attempt));
}

}  // namespace ovist_recorder::orchestrator::peer
