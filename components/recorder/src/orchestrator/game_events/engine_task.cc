// The engine task of one session: forwarding, the stop sequence, and the lookups' wait.
#include "orchestrator/game_events/engine_task.h"

#include <optional>
#include <utility>

#include "runtime/select.h"

namespace ovist_recorder::orchestrator::game_events {
namespace {

using ovist_events::engine::EngineOutput;
using Inbox = ovist_runtime::mpsc::Sender<OrchestratorMessage>;

// Sends one output; a finished match then gets its rank lookup and its rounds lookup, after a
// failed send too when `hooks_always`. False once the orchestrator is gone.
ovist_runtime::Task<bool> forward(const ovist_protocol::SessionId& session_id, EngineOutput output,
                                  EnrichmentContext& enrichment, const Inbox& inbox, bool hooks_always) {
  std::optional<ovist_protocol::games::MatchSummary> summary;
  if (const auto* match = std::get_if<ovist_events::engine::output::Match>(&output)) summary = match->summary;
  OrchestratorMessage message{messages::EngineOutput{session_id, std::move(output)}};
  auto sent = co_await inbox.send(std::move(message));
  const bool ok = sent.has_value();
  if (summary && (ok || hooks_always)) {
    spawn_rank_lookup(enrichment, session_id, *summary, inbox);
    if (enrichment.rounds) {
      const auto ex = co_await ovist_runtime::asio::this_coro::executor;
      (void)corvane_rounds::start_rounds(ex, *enrichment.rounds, session_id, *summary, inbox);
    }
  }
  co_return ok;
}

}  // namespace

ovist_runtime::Task<void> engine_task(ovist_protocol::SessionId session_id, ovist_events::engine::EngineHandle engine,
                                      EngineStopSignal stop, EnrichmentContext enrichment, Inbox inbox) {
  for (;;) {
    auto won = co_await ovist_runtime::select(engine.next_output(), stop.recv());
    if (won.index() == 1) break;
    auto next = std::move(std::get<0>(won));
    if (!next) break;
    const bool sent = co_await forward(session_id, std::move(*next), enrichment, inbox, true);
    if (!sent) break;
  }

  auto rest = co_await engine.shutdown();
  for (auto& output : rest) {
    const bool sent = co_await forward(session_id, std::move(output), enrichment, inbox, false);
    // The orchestrator is gone: the rest is dropped and the lookups go with the context.
    if (!sent) co_return;
  }
  for (;;) {
    auto finished = co_await enrichment.lookups->join_next();
    if (!finished) break;
  }
  OrchestratorMessage ended{messages::EngineEnded{session_id}};
  auto sent = co_await inbox.send(std::move(ended));
  (void)sent;
}

}  // namespace ovist_recorder::orchestrator::game_events
