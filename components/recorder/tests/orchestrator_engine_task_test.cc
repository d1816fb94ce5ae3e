// The engine task between a session's event engine and the orchestrator, over a test engine and
// test enrichers: every output in order with `EngineEnded` last, whatever ends the engine; one
// rank lookup per finished match, all done before `EngineEnded`; enrichers asked in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "events/engine/engine.h"
#include "orchestrator_seams.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace orch = ::ovist_recorder::orchestrator;
namespace games = ovist_protocol::games;
namespace out = ovist_events::engine::output;
namespace pl = ovist_protocol::library;
using ovist_events::engine::EngineHandle;
using ovist_events::engine::EngineOutput;
using ovist_protocol::MediaTime;
using ovist_protocol::SessionId;
using ovist_runtime::testing::CapturedLog;

// The time is also the label: describe() turns event_at(3) into "event 3". The other fields are
// the same for every event.
EngineOutput event_at(std::int64_t at) {
  games::GameEvent e{SessionId{}, MediaTime{at}, ovist_protocol::GameId{"g"}, games::GameEventKind{games::Death{}},
                     games::GameEventSource::vision, 0.5F};
  return out::Event{e};
}
// The start identifies the match, also in its rank message: match_at(700) leads to "match 700" and
// "rank 12 at 700".
EngineOutput match_at(std::int64_t start) {
  games::MatchSummary m;
  m.range = pl::MediaRange{MediaTime{start}, MediaTime{start + 10}};
  return out::Match{m};
}

// What the test engine emits: at once, and after its cancellation (unless it ends by itself).
struct EngineScript {
  // The flags come last and default to an engine that waits for its cancellation and ends cleanly.
  EngineScript(std::vector<EngineOutput> q, std::vector<EngineOutput> w, bool alone = false, bool panic = false)
      : queued(std::move(q)), wind_down(std::move(w)), ends_alone(alone), panics(panic) {}
  std::vector<EngineOutput> queued;
  std::vector<EngineOutput> wind_down;
  bool ends_alone = false;
  bool panics = false;
};

// All parameters are taken by value, since the coroutine runs on after start() has returned. The
// sender goes away with the coroutine, which closes the queue behind the last output.
ovist_runtime::Task<void> test_engine(ovist_runtime::mpsc::UnboundedSender<EngineOutput> tx,
                                      ovist_runtime::CancellationToken token, EngineScript script) {
  for (auto& o : script.queued) (void)tx.send(std::move(o));
  // Outputs of the first list can arrive before any stop; those of the second prove, when a stop
  // is used, that the task keeps reading after it has cancelled the engine.
  if (!script.ends_alone) co_await token.cancelled();
  for (auto& o : script.wind_down) (void)tx.send(std::move(o));
  // Thrown after the last send, so the outputs are already queued and must still be forwarded.
  if (script.panics) throw std::runtime_error("engine broke");
}

// Answers with a rank (its place), none, or an error; counts its calls and may take its time.
class TestEnricher final : public ovist_events::enrich::Enricher {
 public:
  // A failing enricher ignores its place, as lookup() tests the failure first; no place and no
  // failure means that the player has no rank.
  TestEnricher(std::string id, std::optional<std::uint32_t> place, bool fails = false,
               std::chrono::milliseconds delay = {})
      : id_(std::move(id)), place_(place), fails_(fails), delay_(delay) {}
  std::string_view id() const override { return id_; }
  // May run on two blocking threads at once, hence the atomic counter and the lock around the
  // player.
  std::expected<std::optional<games::LeaderboardRank>, ovist_events::net::HttpError> lookup(
      const std::optional<std::string>& player) const override {
    // Counted on entry, so failed lookups and those without a rank count too.
    calls_++;
    {
      std::lock_guard lk(m_);
      // A missing player is kept as an empty string and cannot be told from an empty name here.
      player_ = player.value_or("");
    }
    // Sleeps outside the lock, so that two slow lookups can overlap and player() is not held up.
    std::this_thread::sleep_for(delay_);
    if (fails_) return std::unexpected(ovist_events::net::HttpError{"leaderboard unreachable"});
    if (!place_) return std::optional<games::LeaderboardRank>{};
    return games::LeaderboardRank{"season", *place_, std::nullopt, std::nullopt};
  }
  int calls() const { return calls_; }
  std::string player() const {
    std::lock_guard lk(m_);
    return player_;
  }

 private:
  std::string id_;
  std::optional<std::uint32_t> place_;
  bool fails_;
  std::chrono::milliseconds delay_;
  mutable std::atomic<int> calls_{0};
  mutable std::mutex m_;
  mutable std::string player_;  // m_
};

// What the task sent, in order, as text: outputs by case and time, ranks, the end.
std::string describe(const orch::OrchestratorMessage& m) {
  // The outputs are told apart by case, and the text holds only what the tests compare: a failed
  // source, for example, shows its name but not its reason.
  if (const auto* o = std::get_if<orch::messages::EngineOutput>(&m.value)) {
    if (const auto* e = std::get_if<out::Event>(&o->output)) return "event " + std::to_string(e->event.at.value);
    if (const auto* s = std::get_if<out::Match>(&o->output)) return "match " + std::to_string(s->summary.range.start.value);
    if (const auto* s = std::get_if<out::SourceEnded>(&o->output)) return "ended " + s->source;
    return "autoClip";
  }
  if (const auto* r = std::get_if<orch::messages::MatchRank>(&m.value))
    return "rank " + std::to_string(r->rank.rank) + " at " + std::to_string(r->match_start.value);
  // Any further kind of message becomes "other" below, so an unexpected one breaks a test's
  // comparison instead of passing unseen.
  if (std::holds_alternative<orch::messages::EngineEnded>(m.value)) return "engineEnded";
  return "other";
}

// The test stands in for the orchestrator: it holds the inbox's receiving end and reads what the
// engine task sends, while the task and the test engine run on the runtime's workers.
class EngineTaskTest : public ::testing::Test {
 protected:
  // Starts the engine task over the test engine; returns the stop signal's sender.
  ovist_runtime::oneshot::Sender<std::monostate> start(EngineScript script, std::vector<std::shared_ptr<TestEnricher>> enrichers = {}) {
    auto queue = ovist_runtime::mpsc::unbounded_channel<EngineOutput>();
    // The engine gets the token and the handle gets the source, so cancelling through the handle
    // is what releases an engine that waits.
    ovist_runtime::CancellationSource cancel;
    auto task = ovist_runtime::spawn(rt_.executor(), test_engine(std::move(queue.first), cancel.token(), std::move(script)));
    EngineHandle handle(std::move(queue.second), cancel, std::move(task));

    auto list = std::make_shared<orch::game_events::Enrichers>();
    // The list wants sole ownership, so each shared enricher goes in behind a wrapper and the test
    // can still read its calls afterwards.
    for (auto& e : enrichers) list->push_back(std::make_unique<Forward>(e));
    orch::game_events::EnrichmentContext context{games::GameRef{ovist_protocol::GameId{"g"}, "G"}, "player-1", list,
                                            std::make_unique<ovist_runtime::JoinSet<void>>(rt_.executor()),
                                            &rt_.blocking(), std::nullopt};
    auto signal = ovist_runtime::oneshot::channel<std::monostate>();
    // The spawned task's handle is not kept; tests learn of its end from the `EngineEnded`
    // message.
    ovist_runtime::spawn(rt_.executor(), orch::game_events::engine_task(session_, std::move(handle), std::move(signal.second),
                                                                   std::move(context), inbox_tx_));
    // The caller has to hold on to this sender as long as the engine should run, because dropping
    // it counts as a stop.
    return std::move(signal.first);
  }

  // Everything sent up to and including `EngineEnded`; stops early after 10 s of silence.
  std::vector<std::string> until_ended() {
    std::vector<std::string> got;
    for (;;) {
      // The receiver is passed as a parameter because a coroutine copies its parameters into its
      // frame, whereas a lambda's captures stay in the lambda object.
      auto next = rt_.block_on([](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx)
                                   -> ovist_runtime::Task<std::optional<orch::OrchestratorMessage>> {
        auto won = co_await ovist_runtime::select(rx->recv(), ovist_runtime::time::sleep(std::chrono::seconds(10)));
        // Index 0 is the receive; index 1 means that the ten seconds passed first.
        if (won.index() == 0) co_return std::move(std::get<0>(won));
        co_return std::nullopt;
      }(&inbox_rx_));
      // The list then lacks "engineEnded", so a hanging task shows up as a failed comparison with
      // what had arrived so far.
      if (!next) return got;
      got.push_back(describe(*next));
      if (got.back() == "engineEnded") return got;
    }
  }

  // The enrichment list owns its enrichers; the test keeps its own handles on them.
  struct Forward final : ovist_events::enrich::Enricher {
    explicit Forward(std::shared_ptr<TestEnricher> target) : to(std::move(target)) {}
    std::string_view id() const override { return to->id(); }
    std::expected<std::optional<games::LeaderboardRank>, ovist_events::net::HttpError> lookup(
        const std::optional<std::string>& player) const override {
      return to->lookup(player);
    }
    std::shared_ptr<TestEnricher> to;
  };

  // Declared first and therefore destroyed last, after the inbox. Two blocking threads let the two
  // lookups of one test run side by side.
  ovist_runtime::Runtime rt_{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  SessionId session_ = SessionId::generate();
  // The queue is bounded, but far larger than the few messages of a test, so the task does not
  // have to wait for room.
  std::pair<ovist_runtime::mpsc::Sender<orch::OrchestratorMessage>, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>>
      inbox_ = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(1024);
  // These references name the halves of inbox_ and must stay declared after it, as members are
  // initialised in order of declaration.
  ovist_runtime::mpsc::Sender<orch::OrchestratorMessage>& inbox_tx_ = inbox_.first;
  ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox_rx_ = inbox_.second;
};

TEST_F(EngineTaskTest, EveryOutputIsForwardedInOrderBeforeEngineEnded) {
  enum class End { stop_sent, stop_dropped, engine_ends_alone };
  // All three ends must give the same list: the stop signal sent, its sender dropped, and an
  // engine that finishes while the sender is still held.
  for (const auto end : {End::stop_sent, End::stop_dropped, End::engine_ends_alone}) {
    SCOPED_TRACE(static_cast<int>(end));
    EngineScript script{{event_at(1), event_at(2), out::SourceEnded{"vision", std::nullopt}},
                        {event_at(3), match_at(0)},
                        end == End::engine_ends_alone};
    auto stop = start(std::move(script));
    if (end == End::stop_sent) (void)stop.send(std::monostate{});
    if (end == End::stop_dropped) {
      // The local takes the sender over and is destroyed at the closing brace, so the signal is
      // dropped without a value.
      auto dropped = std::move(stop);
    }
    EXPECT_EQ(until_ended(), (std::vector<std::string>{"event 1", "event 2", "ended vision", "event 3", "match 0",
                                                       "engineEnded"}));
  }
}

TEST_F(EngineTaskTest, APanickingEngineIsLoggedOnceAndStillEnds) {
  CapturedLog log;
  auto stop = start(EngineScript{{event_at(1)}, {event_at(2)}, false, true});
  (void)stop.send(std::monostate{});
  EXPECT_EQ(until_ended(), (std::vector<std::string>{"event 1", "event 2", "engineEnded"}));
  // The exception's text must reach the log; the inbox gets no message of its own for the failure.
  const auto failed = log.matching({"ERROR", "ovist_events::engine", "event engine task failed", "engine broke"});
  EXPECT_EQ(failed.size(), 1u) << ::testing::PrintToString(log.lines());
}

TEST_F(EngineTaskTest, TwoMatchesGetTwoLookupsAndEngineEndedWaitsForBoth) {
  // The delay is long enough for an `EngineEnded` that did not wait to overtake the ranks, and far
  // below the reader's ten seconds.
  auto slow = std::make_shared<TestEnricher>("slow", 3, false, std::chrono::milliseconds(300));
  auto stop = start(EngineScript{{match_at(100), match_at(500)}, {}}, {slow});
  (void)stop.send(std::monostate{});
  auto got = until_ended();
  // Stops the test on a short list, since the lines below take the last element and step back from
  // the end.
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(got.back(), "engineEnded");
  std::vector<std::string> ranks(got.begin(), got.end() - 1);
  // Sorted because a rank may arrive before or after the other match; only the end has a fixed
  // place.
  std::sort(ranks.begin(), ranks.end());
  EXPECT_EQ(ranks, (std::vector<std::string>{"match 100", "match 500", "rank 3 at 100", "rank 3 at 500"}));
  // One lookup for each match, although both are for the same player.
  EXPECT_EQ(slow->calls(), 2);
  EXPECT_EQ(slow->player(), "player-1");
}

TEST_F(EngineTaskTest, EnrichersAreAskedInTurnUntilOneHasARank) {
  CapturedLog log;
  auto failing = std::make_shared<TestEnricher>("zenthra-leaderboard", std::nullopt, true);
  auto empty = std::make_shared<TestEnricher>("empty", std::nullopt);
  auto ranked = std::make_shared<TestEnricher>("ranked", 12);
  auto unasked = std::make_shared<TestEnricher>("unasked", 1);
  // The order matters: an error and an empty answer both pass the match on, rank 12 settles it,
  // and the fourth is not asked.
  auto stop = start(EngineScript{{match_at(700)}, {}}, {failing, empty, ranked, unasked});
  (void)stop.send(std::monostate{});
  EXPECT_EQ(until_ended(), (std::vector<std::string>{"match 700", "rank 12 at 700", "engineEnded"}));
  EXPECT_EQ(unasked->calls(), 0);
  const auto failed = log.with("rank lookup failed");
  // Only the failing enricher leaves a line; an answer without a rank is not logged as a failure.
  ASSERT_EQ(failed.size(), 1u);
  // A failed lookup is logged as information, not as a warning, and the match goes on to the next
  // enricher.
  EXPECT_NE(failed[0].find("INFO ovist_recorder::orchestrator::events"), std::string::npos) << failed[0];
  for (const auto& part : {session_.to_string(), std::string("zenthra-leaderboard"), std::string("leaderboard unreachable")})
    EXPECT_NE(failed[0].find(part), std::string::npos) << failed[0];
}

TEST_F(EngineTaskTest, WithoutEnrichersAMatchStartsNothing) {
  auto stop = start(EngineScript{{match_at(5)}, {}});
  (void)stop.send(std::monostate{});
  // No rank message appears, and the end does not wait for a lookup that was not started.
  EXPECT_EQ(until_ended(), (std::vector<std::string>{"match 5", "engineEnded"}));
}

}  // namespace
}  // namespace ovist_recorder::testing
