// The event engine: the observation intake, how source ends are reported, the stop sequence
// (grace, abort, drain, finish) and the handle, on the runtime's own io_context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "derive_support.h"
#include "events/engine/engine.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "support/captured_log.h"

namespace ovist_events::engine {
namespace {

namespace rt = ovist_runtime;
using derive::testing::kind_text;
using namespace std::chrono_literals;
using sources::EventSource;
using sources::SourceResult;

// Media time is the time since the clock was made; optionally fails on every reading.
class TestClock final : public MediaClock {
 public:
  explicit TestClock(bool fails = false) : fails_(fails) {}
  // Converts by the microseconds elapsed since `base_`, so an instant 2 ms after construction
  // reads as 2000. The throw happens on a reading, not at construction, so an engine given a
  // failing clock still starts and breaks only once it asks for a time.
  MediaTime media_time(Instant at) const override {
    if (fails_) throw std::runtime_error("clock broke");
    return MediaTime(std::chrono::duration_cast<std::chrono::microseconds>(at - base_).count());
  }

 private:
  Instant base_ = std::chrono::steady_clock::now();
  bool fails_;
};

// What a test source did, seen from the test.
struct Probe {
  // Set after the `at_start` sends, so a test that sees it true knows those sends were already
  // made. The flags are atomic because the source runs on the runtime's workers while the test
  // thread polls them.
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> released{false};  // its run ended or was dropped
  std::mutex m;
  // A copy of the source's sender, guarded by `m`. It outlives the run, which lets a test send
  // after the engine has stopped.
  std::optional<ObservationSender> kept;
};

// `fail` returns an error, `throws` lets an exception escape the coroutine, and `ignores_cancel`
// sleeps on for an hour after its last sends, so that within a test only an abort can end it.
enum class End { ok, fail, throws, ignores_cancel };

// What a test source does: sends `at_start`, waits for cancellation (unless `at_once`), sends
// `on_cancel`, then ends as `end` says.
struct Plan {
  std::vector<ObservationKind> at_start;
  bool wait_for_cancel = true;
  std::vector<ObservationKind> on_cancel;
  End end = End::ok;

  // The setters return a reference to the same plan, so they chain on a temporary:
  // `Plan().at_once().ends(End::fail)`. The temporary lives until the end of the full expression,
  // by which time `source` has copied it into its by-value parameter.
  Plan& sends(std::vector<ObservationKind> k) {
    at_start = std::move(k);
    return *this;
  }
  Plan& at_once() {
    wait_for_cancel = false;
    return *this;
  }
  Plan& sends_when_cancelled(std::vector<ObservationKind> k) {
    on_cancel = std::move(k);
    return *this;
  }
  Plan& ends(End e) {
    end = e;
    return *this;
  }
};

// Marks the probe released when the engine drops it.
class TestSource final : public EventSource {
 public:
  TestSource(std::string id, GameEventSource kind, Plan plan, std::shared_ptr<Probe> probe)
      : id_(std::move(id)), kind_(kind), plan_(std::move(plan)), probe_(std::move(probe)) {}
  // Set in the destructor rather than at the end of `run`, because a run that throws or is aborted
  // never reaches its last lines.
  ~TestSource() override { probe_->released = true; }
  std::string_view id() const override { return id_; }
  GameEventSource source() const override { return kind_; }
  // A coroutine that takes both arguments by value, so they live in its frame across suspensions.
  // It reads `plan_` and `probe_` through `this`, so the source object has to outlive the frame.
  rt::Task<SourceResult> run(ObservationSender out, rt::CancellationToken cancel) override {
    {
      // The block ends the lock before the first `co_await`. The coroutine may resume on another
      // worker, and a `std::mutex` must be unlocked by the thread that locked it.
      std::lock_guard lock(probe_->m);
      probe_->kept.emplace(out);
    }
    // The results are dropped on purpose: a refused send doesn't change how the source goes on or
    // ends.
    for (const auto& k : plan_.at_start) (void)out.send(std::chrono::steady_clock::now(), k, 1.0f);
    probe_->started = true;
    if (plan_.wait_for_cancel) {
      co_await cancel.cancelled();
      probe_->saw_cancel = true;
    }
    // These go out after cancellation was seen but before the run ends, which is how tests put
    // observations into the engine's queue during the stop.
    for (const auto& k : plan_.on_cancel) (void)out.send(std::chrono::steady_clock::now(), k, 1.0f);
    if (plan_.end == End::fail) co_return std::unexpected(events::Error{events::Error::FrameProvider{"no frames"}});
    if (plan_.end == End::throws) throw std::runtime_error("source blew up");
    if (plan_.end == End::ignores_cancel) co_await rt::time::sleep(1h);
    co_return SourceResult{};
  }

 private:
  std::string id_;
  GameEventSource kind_;
  Plan plan_;
  std::shared_ptr<Probe> probe_;
};

using Sources = std::vector<std::unique_ptr<EventSource>>;

// Default arguments are evaluated on each call, so sources made without a probe each get their own
// and share no flags.
std::unique_ptr<EventSource> source(std::string id, Plan plan, std::shared_ptr<Probe> probe = std::make_shared<Probe>(),
                                    GameEventSource kind = GameEventSource::log_file) {
  return std::make_unique<TestSource>(std::move(id), kind, std::move(plan), std::move(probe));
}

// Leaves the grace at the `EngineConfig` default; tests that need an abort soon set a shorter one
// on the result.
EngineConfig config(std::shared_ptr<const MediaClock> clock = std::make_shared<TestClock>(),
                    std::shared_ptr<const pack::Pack> pack = derive::testing::test_pack()) {
  EngineConfig c;
  c.session = derive::testing::kSession;
  c.clock = std::move(clock);
  c.pack = std::move(pack);
  return c;
}

// Generous: only a guard against hangs.
template <class F>
bool eventually(F done) {
  // Polls on the test's own thread, so no runtime worker is held up by the waiting. A false result
  // means that 30 seconds went by without `done()` turning true.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<output::SourceEnded> ends_in(const std::vector<EngineOutput>& outputs) {
  std::vector<output::SourceEnded> ends;
  for (const auto& o : outputs)
    if (auto* e = std::get_if<output::SourceEnded>(&o)) ends.push_back(*e);
  return ends;
}

// An output without its times: "kill 2 headshot Brix log", "match k2 d1 a0", "clip double "2 kills" on
// kill 2", "ended slow: -".
std::string shape(const EngineOutput& o) {
  if (auto* e = std::get_if<output::Event>(&o))
    return kind_text(e->event.kind) + " " + derive::testing::source_name(e->event.source);
  if (auto* m = std::get_if<output::Match>(&o))
    return fmt::format("match k{} d{} a{}", m->summary.kills, m->summary.deaths, m->summary.assists);
  if (auto* c = std::get_if<output::AutoClip>(&o))
    return fmt::format("clip {} \"{}\" on {}", c->rule, c->title, kind_text(c->kind));
  // The last case is taken with `std::get`, which throws if the output is none of the four kinds
  // handled here, so an unexpected kind fails the test instead of getting a wrong text.
  const auto& end = std::get<output::SourceEnded>(o);
  return fmt::format("ended {}: {}", end.source, end.error.value_or("-"));
}

std::vector<std::string> shapes(const std::vector<EngineOutput>& outputs) {
  std::vector<std::string> out;
  for (const auto& o : outputs) out.push_back(shape(o));
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  // Declared before `runtime`, so it is destroyed after it and still exists while the runtime
  // shuts down.
  rt::testing::CapturedLog logs;
  rt::Runtime runtime{rt::RuntimeOptions{.worker_threads = 4, .blocking_threads = 2}};

  // Blocks the test thread until an output arrives. It throws when the stream has ended because
  // gtest's `ASSERT_` macros can't be used in a function that returns a value.
  EngineOutput next(EngineHandle& h) {
    std::optional<EngineOutput> o = runtime.block_on(h.next_output());
    if (!o) throw std::runtime_error("the engine ended early");
    return std::move(*o);
  }
};

TEST(ObservationSenderTest, ClampsConfidenceAndStampsItsOwnSource) {
  auto [tx, rx] = rt::mpsc::unbounded_channel<Observation>();
  ObservationSender logs(tx, GameEventSource::log_file);
  ObservationSender vision(tx, GameEventSource::vision);
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float given;
    // The NaN case needs its own handling in the sender: every ordered comparison with NaN is
    // false, so a plain clamp would let it through. It has to arrive as 0, the lowest confidence.
    float queued;
  } cases[] = {{-0.5f, 0.0f}, {1.7f, 1.0f}, {0.42f, 0.42f}, {std::nanf(""), 0.0f}, {inf, 1.0f}, {-inf, 0.0f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(logs.send(Instant{}, observed::Death{}, c.given));
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->confidence, c.queued) << "given " << c.given;
    EXPECT_EQ(got->source, GameEventSource::log_file);
  }
  // The copy is made from the vision sender while the channel is shared with the log one, so the
  // source must travel with the sender and not with the channel.
  ObservationSender copy = vision;
  ASSERT_TRUE(copy.send(Instant{}, observed::Scene{"lobby"}, 0.5f));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, GameEventSource::vision);
  EXPECT_EQ(std::get<observed::Scene>(got->kind).name, "lobby");
}

TEST_F(EngineTest, ReportsEachSourceEndOnceAndGoesOn) {
  auto steady = std::make_shared<Probe>();
  Sources list;
  list.push_back(source("quick", Plan().at_once()));
  list.push_back(source("broken", Plan().at_once().ends(End::fail)));
  list.push_back(source("reckless", Plan().at_once().ends(End::throws)));
  list.push_back(source("steady", Plan(), steady));
  EngineHandle h = spawn(runtime.executor(), config(), std::move(list));

  std::vector<EngineOutput> seen;
  // Exactly three outputs can come before the stop, since "steady" waits for cancellation and no
  // source sends an observation. They may arrive in any order on four workers, hence the sort by
  // name below.
  for (int i = 0; i < 3; ++i) seen.push_back(next(h));
  auto ends = ends_in(seen);
  ASSERT_EQ(ends.size(), 3u);
  std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
  EXPECT_EQ(ends[0], (output::SourceEnded{"broken", "frame provider: no frames"}));
  EXPECT_EQ(ends[1], (output::SourceEnded{"quick", std::nullopt}));
  // A source that throws is reported as "unknown" with the exception's text in the error, so its
  // id can't be read from the output. The name also sorts last here, after "broken" and "quick".
  EXPECT_EQ(ends[2].source, "unknown");
  ASSERT_TRUE(ends[2].error);
  // `rfind` with position 0 looks for a match only at the start, so this is a prefix test.
  EXPECT_EQ(ends[2].error->rfind("source task failed: ", 0), 0u) << *ends[2].error;
  EXPECT_NE(ends[2].error->find("source blew up"), std::string::npos) << *ends[2].error;

  EXPECT_EQ(logs.matching({"INFO", "ovist_events::engine", "event source starting", "game=g"}).size(), 4u);
  EXPECT_EQ(logs.matching({"INFO", "ovist_events::engine", "event source stopped", "source=quick"}).size(), 1u);
  EXPECT_EQ(logs.matching({"WARN", "ovist_events::engine", "event source failed", "source=broken",
                           "error=\"frame provider: no frames\""})
                .size(),
            1u);
  EXPECT_TRUE(logs.matching({"reckless"}).size() == 1u) << "only its start is logged";

  // The engine still runs the remaining source; the stop reports it, and nothing twice.
  EXPECT_FALSE(steady->saw_cancel);
  // `shutdown` returns the outputs not yet read. The three ends taken above must not come back,
  // which leaves "steady" alone.
  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  EXPECT_TRUE(steady->saw_cancel);
  EXPECT_EQ(ends_in(rest), (std::vector<output::SourceEnded>{{"steady", std::nullopt}}));
  std::optional<EngineOutput> after = runtime.block_on(h.next_output());
  EXPECT_FALSE(after);
}

TEST_F(EngineTest, StopWaitsTheGraceThenAbortsWithoutReportingAndRefusesLaterSends) {
  auto stubborn = std::make_shared<Probe>();
  auto slow = std::make_shared<Probe>();
  Sources list;
  list.push_back(source("stubborn", Plan().sends_when_cancelled({observed::Death{}}).ends(End::ignores_cancel), stubborn));
  list.push_back(source("slow", Plan(), slow));
  EngineConfig c = config();
  // Long enough for "slow" to end by itself once cancelled, and far shorter than the hour that
  // "stubborn" sleeps, so the two fall on different sides of the grace.
  c.grace = 300ms;
  EngineHandle h = spawn(runtime.executor(), std::move(c), std::move(list));
  // Without this wait the stop could come before the sources have run, and `kept` might still be
  // empty when it is used below.
  ASSERT_TRUE(eventually([&] { return stubborn->started && slow->started; }));

  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  EXPECT_EQ(ends_in(rest), (std::vector<output::SourceEnded>{{"slow", std::nullopt}}));
  EXPECT_TRUE(stubborn->saw_cancel);
  // Polled, so the test doesn't rely on the aborted source being destroyed by the time `shutdown`
  // returns.
  ASSERT_TRUE(eventually([&] { return stubborn->released.load(); })) << "the stubborn source was not aborted";
  EXPECT_TRUE(logs.matching({"stubborn", "stopped"}).empty());

  std::lock_guard lock(stubborn->m);
  // The kept sender is still a valid object; it is the receiving end that is gone, so the send
  // returns an error instead of queueing the kill.
  auto sent = stubborn->kept->send(std::chrono::steady_clock::now(), observed::Kill{}, 1.0f);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "event engine is no longer receiving observations");
}

TEST_F(EngineTest, AFailingEngineTaskIsLoggedAtStop) {
  auto probe = std::make_shared<Probe>();
  Sources list;
  list.push_back(source("talker", Plan().sends({observed::Death{}}), probe));
  EngineHandle h = spawn(runtime.executor(), config(std::make_shared<TestClock>(true)), std::move(list));
  // The clock throws on the first reading, the engine's task with it; its sources are dropped.
  ASSERT_TRUE(eventually([&] { return probe->released.load(); }));
  // The failure comes out in the log, not as an exception from `shutdown`. Neither the death nor
  // the end of "talker" is delivered, because the task broke on that first observation.
  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  EXPECT_TRUE(rest.empty());
  auto lines = logs.matching({"ERROR", "ovist_events::engine", "event engine task failed", "error="});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("clock broke"), std::string::npos) << lines[0];
}

TEST_F(EngineTest, DroppingTheHandleStopsTheEngine) {
  auto probe = std::make_shared<Probe>();
  {
    Sources list;
    list.push_back(source("steady", Plan(), probe));
    EngineHandle h = spawn(runtime.executor(), config(), std::move(list));
    // Both handles leave the scope, `moved` first and then the emptied `h`, so the destructor has
    // to cope with a moved-from handle as well as stop the engine through the live one.
    EngineHandle moved = std::move(h);
    ASSERT_TRUE(eventually([&] { return probe->started.load(); }));
  }
  EXPECT_TRUE(eventually([&] { return probe->released.load(); }));
  // Shows that the source was cancelled and not merely dropped. It is checked after `released`,
  // which is set later than `saw_cancel`, so the flag is already final.
  EXPECT_TRUE(probe->saw_cancel);
}

TEST_F(EngineTest, AnEngineWithoutSourcesRunsUntilStopped) {
  EngineHandle h = spawn(runtime.executor(), config(), {});
  // Gives the engine time to run with nothing to wait for; the empty log below then shows that it
  // neither failed nor started a source.
  std::this_thread::sleep_for(50ms);
  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(logs.matching({"ovist_events::engine"}).empty());
}

TEST_F(EngineTest, StopDerivesWhatWasQueuedBeforeFinishingTheOpenMatch) {
  auto stubborn = std::make_shared<Probe>();
  Sources list;
  list.push_back(source("stubborn",
                        Plan()
                            .sends({observed::MatchStart{"Verrin", "Tollrun"}})
                            .sends_when_cancelled({observed::Kill{}, observed::Kill{true, "Brix"}, observed::Death{}})
                            .ends(End::ignores_cancel),
                        stubborn));
  EngineConfig c = config();
  c.grace = 200ms;
  EngineHandle h = spawn(runtime.executor(), std::move(c), std::move(list));
  // Reading this output first proves that the match is open before the stop begins.
  EXPECT_EQ(shape(next(h)), "matchStart map=Verrin mode=Tollrun log");

  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  // The two kills and the death are sent only after cancellation, yet they are derived before the
  // match is closed, so the summary counts them: k2 d1 a0. No end is listed for the source, since
  // it outlasts the grace and is aborted.
  EXPECT_EQ(shapes(rest), (std::vector<std::string>{"kill 1 log", "kill 2 headshot Brix log", "death log",
                                                    "match k2 d1 a0"}));
  const auto& summary = std::get<output::Match>(rest.back()).summary;
  EXPECT_EQ(summary.map, "Verrin");
  EXPECT_LT(summary.range.start, summary.range.end);
}

TEST_F(EngineTest, TheTickClosesAStreakWhoseWindowHasPassed) {
  // Copies the shared pack so that the window can be changed without touching the one `test_pack`
  // returned.
  auto pack = std::make_shared<pack::Pack>(*derive::testing::test_pack(
      {derive::testing::rule("double", pack::AutoClipTrigger{pack::AutoClipTrigger::KillStreak{2}}, "{streak} kills")}));
  // The two kills are sent back to back, well inside 100 ms, so they form one streak of 2.
  pack->events.streak_window = pack::from_millis(100);
  Sources list;
  list.push_back(source("shooter", Plan().sends({observed::Kill{}, observed::Kill{}})));
  EngineHandle h = spawn(runtime.executor(), config(std::make_shared<TestClock>(), pack), std::move(list));
  EXPECT_EQ(shape(next(h)), "kill 1 log");
  EXPECT_EQ(shape(next(h)), "kill 2 log");
  // The source sends nothing after its kills, so no later observation can close the streak; only
  // the engine's own tick can bring this clip.
  EngineOutput clip = next(h);
  EXPECT_EQ(shape(clip), "clip double \"2 kills\" on kill 2");
  std::vector<EngineOutput> rest = runtime.block_on(h.shutdown());
  // The clip must not be made a second time at the stop, so only the source's end is left.
  EXPECT_EQ(shapes(rest), (std::vector<std::string>{"ended shooter: -"}));
}

}  // namespace
}  // namespace ovist_events::engine
