// The post-match rank lookup: the enrichers of a running engine's game, asked in turn for the
// player's rank after each finished match; the first rank found goes to the orchestrator as
// `MatchRank`. Logs under `ovist_recorder::orchestrator::events`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/enrich/leaderboard.h"
#include "events/pack/pack.h"
#include "protocol/games/game_ref.h"
#include "protocol/games/match_summary.h"
#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/corvane_rounds/rounds.h"

namespace ovist_recorder::orchestrator::game_events {

using Enrichers = std::vector<std::unique_ptr<ovist_events::enrich::Enricher>>;

// One per running engine, owned by its engine task; dropping it aborts the lookups still running.
struct EnrichmentContext {
  ovist_protocol::games::GameRef game;
  // The player's Corvane id.
  std::optional<std::string> player;
  // Empty without a player id or when the pack asks for no enrichment.
  std::shared_ptr<const Enrichers> enrichers;
  std::unique_ptr<ovist_runtime::JoinSet<void>> lookups;
  // Where the enrichers' blocking requests run; in place when null.
  ovist_runtime::BlockingPool* blocking = nullptr;
  // For a game with Corvane round rules while the account link runs: each match's rounds are
  // looked up.
  std::optional<corvane_rounds::RoundsContext> rounds;
};

// The context of one engine: no enrichers without `player`; a pack whose enrichers cannot be
// made logs "post-match enrichment unavailable" and gets none.
EnrichmentContext post_match_context(const ovist_protocol::games::GameRef& game, const ovist_events::pack::Pack& pack,
                                     std::optional<std::string> player, const ovist_runtime::Executor& ex,
                                     ovist_runtime::BlockingPool* blocking);

// Starts a lookup for `summary` into the context's set, when the game has enrichers.
void spawn_rank_lookup(EnrichmentContext& context, const ovist_protocol::SessionId& session_id,
                       const ovist_protocol::games::MatchSummary& summary,
                       const ovist_runtime::mpsc::Sender<OrchestratorMessage>& inbox);

// Asks each enricher in order until one gives a rank, which it sends as `MatchRank` with the
// summary's range start; a failing enricher logs "rank lookup failed" and the next is asked.
ovist_runtime::Task<void> lookup_rank(std::shared_ptr<const Enrichers> enrichers,
                                      std::optional<std::string> player,
                                      ovist_protocol::games::MatchSummary summary,
                                      ovist_protocol::SessionId session_id,
                                      ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                      ovist_runtime::BlockingPool* blocking);

}  // namespace ovist_recorder::orchestrator::game_events
