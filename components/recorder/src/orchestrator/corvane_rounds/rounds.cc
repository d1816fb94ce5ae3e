// The round lookup of one match: its delays, attempts, the wait for the game and the selection.
#include "orchestrator/corvane_rounds/rounds.h"

#include <fmt/format.h>

#include <limits>

#include "events/server_rounds.h"
#include "protocol/quantities.h"
#include "recorder/corvane/round_names.h"
#include "runtime/log.h"
#include "runtime/time.h"

namespace ovist_recorder::orchestrator::corvane_rounds {
namespace {

namespace svc = corvane;
namespace games = ovist_protocol::games;
using ovist_runtime::Task;
using Rounds = std::vector<games::CorvaneRound>;
using AttemptResult = std::expected<Rounds, CorvaneAccessError>;

// One lookup's state: the match, where its rounds go and the moment it started on both clocks.
struct RoundsLookup {
  ovist_events::pack::RawCorvaneRounds rules;
  std::shared_ptr<svc::CorvaneService> service;
  std::shared_ptr<const Delays> delays;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox;
  ovist_protocol::SessionId session_id;
  ovist_protocol::library::MediaRange match;
  ovist_events::server_rounds::ClockAnchor anchor;
};

std::unexpected<CorvaneAccessError> refused(CorvaneAccessError::CannotRenew e) {
  return std::unexpected(CorvaneAccessError{e});
}

CorvaneAccessError from_sign_in(const svc::SignInError& error) {
  if (std::holds_alternative<svc::SwitchedOff>(error)) return CorvaneAccessError{CorvaneAccessError::SwitchedOff{}};
  if (std::holds_alternative<svc::GameNotRunning>(error)) return CorvaneAccessError{CorvaneAccessError::RenewsWithGame{}};
  return CorvaneAccessError{CorvaneAccessError::CannotRenew{std::get<ovist_protocol::status::CorvaneLinkError>(error)}};
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

// Waits until the game runs; false when the service is gone.
Task<bool> game_runs(ovist_runtime::watch::Receiver<bool>& running) {
  for (;;) {
    if (*running.borrow_and_update()) co_return true;
    auto changed = co_await running.changed();
    if (!changed) co_return false;
  }
}

Task<void> fetch_rounds(RoundsLookup lookup) {
  const std::string id = lookup.session_id.to_string();
  auto running = lookup.service->game_running();
  std::size_t next = 0;
  for (;;) {
    if (next >= lookup.delays->size()) {
      OVIST_LOG_INFO(kLogTarget, "Corvane has no rounds for the match", {"session_id", id});
      co_return;
    }
    co_await ovist_runtime::time::sleep((*lookup.delays)[next++]);
    for (;;) {
      auto got = co_await attempt(*lookup.service);
      if (got) {
        auto named = svc::name_rounds(std::move(*got), lookup.rules);
        auto picked = ovist_events::server_rounds::pick_match(named, lookup.match, lookup.anchor);
        if (!picked || picked->empty()) break;
        // Named before the send: GCC 12 frees a temporary of a co_await expression twice.
        OrchestratorMessage message{messages::RoundsFound{lookup.session_id, lookup.match.start, std::move(*picked),
                                                          lookup.anchor.wall_ms,
                                                          ovist_protocol::MediaTime{lookup.anchor.media_us}}};
        auto sent = co_await lookup.inbox.send(std::move(message));
        (void)sent;  // the orchestrator is gone: nobody wants the rounds
        co_return;
      }
      const auto& error = got.error().value;
      if (std::holds_alternative<CorvaneAccessError::SwitchedOff>(error) ||
          std::holds_alternative<CorvaneAccessError::NotLinked>(error))
        co_return;
      if (std::holds_alternative<CorvaneAccessError::RenewsWithGame>(error)) {
        OVIST_LOG_INFO(kLogTarget, "Corvane rounds wait for the game's next start", {"session_id", id});
        if (!co_await game_runs(running)) co_return;
        continue;
      }
      OVIST_LOG_DEBUG(kLogTarget, "Corvane rounds not read yet", {"session_id", id}, {"err", got.error().message()});
      break;
    }
  }
}

}  // namespace

std::string CorvaneAccessError::message() const {
  switch (value.index()) {
    case 0:
      return "Corvane linking is switched off";
    case 1:
      return "no Corvane account is linked on this PC";
    case 2:
      return fmt::format("the Corvane sign-in can't be renewed: {}",
                         ovist_protocol::json::debug_form(std::get<CannotRenew>(value).reason));
    case 3:
      return "the Corvane sign-in renews next time the game runs";
    default:
      break;
  }
  return std::get<Service>(value).message();
}

RoundsContext rounds_context(std::shared_ptr<svc::CorvaneService> service, ovist_events::pack::RawCorvaneRounds rules,
                             std::shared_ptr<const ovist_events::engine::MediaClock> clock, Delays delays) {
  return RoundsContext{std::move(rules), std::move(service), std::move(clock),
                       std::make_shared<const Delays>(std::move(delays))};
}

Task<AttemptResult> attempt(svc::CorvaneService& service) {
  auto permit = co_await service.enter();
  auto settings = co_await service.fetch_settings(false);
  if (!settings) co_return refused({settings.error()});
  const auto* enabled = settings->get<svc::CorvaneIntegration::Enabled>();
  if (!enabled) co_return std::unexpected(CorvaneAccessError{CorvaneAccessError::SwitchedOff{}});
  const svc::CorvaneClientConfig config = enabled->client;
  auto link = service.current_link();
  if (!link) co_return std::unexpected(CorvaneAccessError{CorvaneAccessError::NotLinked{}});
  if (service.clock().now_ms() >= minus(link->token.expires_at, kRenewBeforeMs)) {
    auto renewed = co_await service.renew(*link);
    if (!renewed) co_return std::unexpected(from_sign_in(renewed.error()));
    link = std::move(*renewed);
  }
  auto client = service.client_for(config);
  if (!client) co_return refused({client.error()});
  const std::shared_ptr<const ovist_corvane::CorvaneClient> corvane = *client;
  auto rounds = co_await corvane->round_stats(link->token);
  if (!rounds && rounds.error().kind() == ovist_corvane::CorvaneClientError::Kind::token_refused) {
    auto renewed = co_await service.renew(*link);
    if (!renewed) co_return std::unexpected(from_sign_in(renewed.error()));
    link = std::move(*renewed);
    rounds = co_await corvane->round_stats(link->token);
  }
  if (!rounds) co_return std::unexpected(CorvaneAccessError{rounds.error()});
  co_return std::move(*rounds);
}

ovist_runtime::JoinHandle<void> start_rounds(const ovist_runtime::Executor& ex, const RoundsContext& context, ovist_protocol::SessionId session_id,
                  const games::MatchSummary& summary, ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox) {
  const ovist_events::server_rounds::ClockAnchor anchor{
      ovist_protocol::now_ms().value, context.clock->media_time(std::chrono::steady_clock::now()).value};
  return ovist_runtime::spawn(ex, fetch_rounds(RoundsLookup{context.rules, context.service, context.delays, std::move(inbox),
                                                     std::move(session_id), summary.range, anchor}));
}

}  // namespace ovist_recorder::orchestrator::corvane_rounds
