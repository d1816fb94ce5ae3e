// The rank lookup after a finished match, and the enrichment context it runs from.
#include "orchestrator/game_events/rank_lookup.h"

#include "runtime/log.h"
#include "orchestrator/game_events/start.h"

namespace ovist_recorder::orchestrator::game_events {
namespace {

namespace enrich = ovist_events::enrich;
using LookupAnswer = std::expected<std::optional<enrich::LeaderboardRank>, ovist_events::net::HttpError>;

// One enricher's answer; a lookup that cannot be run counts as an error with the runtime's text.
ovist_runtime::Task<LookupAnswer> ask(std::shared_ptr<const Enrichers> enrichers, std::size_t at,
                                      std::optional<std::string> player, ovist_runtime::BlockingPool* blocking) {
  // The closure shares ownership of the enrichers, so they stay alive while the request runs on a
  // pool thread, even if the awaiting lookup is aborted and the context is gone.
  auto run = [enrichers, at, player = std::move(player)]() -> LookupAnswer { return (*enrichers)[at]->lookup(player); };
  // Without a pool the request runs right here and holds up the executor's thread until it
  // returns.
  if (!blocking) co_return run();
  auto handle = blocking->spawn(std::move(run));
  auto joined = co_await handle.join();
  // A job that could not be joined takes the same form as a failed request, so lookup_rank simply
  // moves on to the next enricher.
  if (!joined) co_return std::unexpected(ovist_events::net::HttpError{joined.error().message()});
  co_return std::move(*joined);
}

}  // namespace

EnrichmentContext post_match_context(const ovist_protocol::games::GameRef& game, const ovist_events::pack::Pack& pack,
                                     std::optional<std::string> player, const ovist_runtime::Executor& ex,
                                     ovist_runtime::BlockingPool* blocking) {
  // Starts as an empty list, not a null pointer. Without a player, or when the enrichers cannot be
  // made, it stays empty and spawn_rank_lookup then does nothing.
  auto enrichers = std::make_shared<Enrichers>();
  if (player) {
    auto made = enrich::client_new(pack);
    if (made) {
      *enrichers = std::move(*made);
    } else {
      OVIST_LOG_WARN(kLogTarget, "post-match enrichment unavailable", {"game", game.id.value},
                     {"err", made.error().message});
    }
  }
  // The rounds part starts out unset; finish_start fills it in afterwards for the games that use
  // it. `player` is moved only here, after the test above has read it.
  return EnrichmentContext{game, std::move(player), std::move(enrichers),
                           std::make_unique<ovist_runtime::JoinSet<void>>(ex), blocking, std::nullopt};
}

void spawn_rank_lookup(EnrichmentContext& context, const ovist_protocol::SessionId& session_id,
                       const ovist_protocol::games::MatchSummary& summary,
                       const ovist_runtime::mpsc::Sender<OrchestratorMessage>& inbox) {
  // Covers a context without a list as well as an empty one, so callers need not check before
  // calling.
  if (!context.enrichers || context.enrichers->empty()) return;
  // The task gets its own copies of the summary, id, player and sender, since the caller's
  // references may end before it does. The pool is passed as a bare pointer and has to outlive the
  // lookups. Being in the context's set, the task is waited for by engine_task before it sends
  // `EngineEnded`.
  context.lookups->spawn(lookup_rank(context.enrichers, context.player, summary, session_id,
                                     inbox, context.blocking));
}

ovist_runtime::Task<void> lookup_rank(std::shared_ptr<const Enrichers> enrichers,
                                      std::optional<std::string> player,
                                      ovist_protocol::games::MatchSummary summary,
                                      ovist_protocol::SessionId session_id,
                                      ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                      ovist_runtime::BlockingPool* blocking) {
  // The enrichers are asked one after another, so their order is their priority. If the first
  // fails, the second knows no rank and the third has one, the third's is sent; if none has one,
  // the task ends without a message.
  for (std::size_t at = 0; at < enrichers->size(); ++at) {
    auto answer = co_await ask(enrichers, at, player, blocking);
    if (!answer) {
      OVIST_LOG_INFO(kLogTarget, "rank lookup failed", {"session_id", session_id.to_string()},
                     {"enricher", (*enrichers)[at]->id()}, {"err", answer.error().message});
      continue;
    }
    // The request worked but found no rank, which is not worth a log line.
    if (!*answer) continue;
    OrchestratorMessage message{messages::MatchRank{std::move(**answer), session_id, summary.range.start}};
    auto sent = co_await inbox.send(std::move(message));
    (void)sent;  // the orchestrator is gone: nobody wants the rank
    // Stops after the first rank, whether or not the send succeeded, so a lookup sends at most one
    // `MatchRank`.
    co_return;
  }
}

}  // namespace ovist_recorder::orchestrator::game_events
