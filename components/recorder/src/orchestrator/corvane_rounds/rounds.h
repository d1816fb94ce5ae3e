// Round statistics for recorded matches: after each match of a game with Corvane round rules a
// lookup asks the Corvane service for the player's rounds, after each of its delays, until it
// finds the tournament over the match; the rounds go to the orchestrator as `RoundsFound`. Logs
// under `ovist_recorder::orchestrator::corvane`.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvane/client_error.h"
#include "events/engine/media_clock.h"
#include "events/pack/pack_file.h"
#include "protocol/games/corvane_round.h"
#include "protocol/games/match_summary.h"
#include "protocol/id.h"
#include "protocol/status/corvane_link.h"
#include "recorder/corvane/service.h"
#include "recorder/inbox/message.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::corvane_rounds {

inline constexpr std::string_view kLogTarget = "ovist_recorder::orchestrator::corvane";
// A sign-in that expires within this is renewed before a request.
inline constexpr std::int64_t kRenewBeforeMs = 600'000;

// Why one attempt got no rounds.
class CorvaneAccessError {
 public:
  struct SwitchedOff {
    bool operator==(const SwitchedOff&) const = default;
  };
  struct NotLinked {
    bool operator==(const NotLinked&) const = default;
  };
  struct CannotRenew {
    ovist_protocol::status::CorvaneLinkError reason;
    bool operator==(const CannotRenew&) const = default;
  };
  struct RenewsWithGame {
    bool operator==(const RenewsWithGame&) const = default;
  };
  using Service = ovist_corvane::CorvaneClientError;
  std::variant<SwitchedOff, NotLinked, CannotRenew, RenewsWithGame, Service> value;

  // "Corvane linking is switched off", "no Corvane account is linked on this PC", "the Corvane
  // sign-in can't be renewed: {reason}", "the Corvane sign-in renews next time the game runs",
  // or the client error's own text.
  std::string message() const;
  bool operator==(const CorvaneAccessError&) const = default;
};

using Delays = std::vector<std::chrono::steady_clock::duration>;

// What a running game with Corvane round rules gives each of its lookups.
struct RoundsContext {
  ovist_events::pack::RawCorvaneRounds rules;
  std::shared_ptr<corvane::CorvaneService> service;
  std::shared_ptr<const ovist_events::engine::MediaClock> clock;
  std::shared_ptr<const Delays> delays;
};

RoundsContext rounds_context(std::shared_ptr<corvane::CorvaneService> service,
                             ovist_events::pack::RawCorvaneRounds rules,
                             std::shared_ptr<const ovist_events::engine::MediaClock> clock, Delays delays);

// One attempt with the service's gate held: settings, link, renewal within ten minutes of the
// expiry, the request, and one renewal and repeat when the token is refused.
ovist_runtime::Task<std::expected<std::vector<ovist_protocol::games::CorvaneRound>, CorvaneAccessError>> attempt(
    corvane::CorvaneService& service);

// Starts the lookup for a finished match, anchored at this moment's wall and media times. The
// lookup ends by itself; nobody needs to keep its handle.
ovist_runtime::JoinHandle<void> start_rounds(const ovist_runtime::Executor& ex, const RoundsContext& context,
                  ovist_protocol::SessionId session_id, const ovist_protocol::games::MatchSummary& summary,
                  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox);

}  // namespace ovist_recorder::orchestrator::corvane_rounds
