// The scripted demonstration source: its script, when entries fire against a published media
// position, catching up after a jump, and how it ends.
#include <gtest/gtest.h>

#include <thread>

#include "events/sources/scripted.h"
#include "runtime/runtime.h"

namespace ovist_events::scripted {
namespace {

namespace rt = ovist_runtime;
namespace obs = engine::observed;
using namespace std::chrono_literals;
using engine::Observation;
using engine::ObservationKind;

// MediaTime values here are whole seconds times this factor, so the 120 s period is
// MediaTime(120'000'000).
constexpr std::int64_t kSecond = 1'000'000;

// A simulated capture's clock: the test moves its position.
class SteppedClock final : public engine::MediaClock {
 public:
  SteppedClock() : channel_(rt::watch::channel(MediaTime(0))) {}
  MediaTime media_time(engine::Instant) const override { return *channel_.first.borrow(); }
  // Each call subscribes a new receiver to the same channel, so a source that took its position
  // earlier still sees every later set_seconds().
  std::optional<rt::watch::Receiver<MediaTime>> position() const override { return channel_.first.subscribe(); }
  void set_seconds(std::int64_t s) { channel_.first.send(MediaTime(s * kSecond)); }
  // Overwriting the sender drops the old one, so receivers handed out before are left on a channel
  // whose sender is gone. That is how a test plays a capture that stops.
  void end() { channel_.first = rt::watch::channel(MediaTime(0)).first; }

 private:
  std::pair<rt::watch::Sender<MediaTime>, rt::watch::Receiver<MediaTime>> channel_;
};

// Overrides media_time() alone and leaves position() to the base class, which makes it the clock
// without a published position.
class NoPosition final : public engine::MediaClock {
 public:
  MediaTime media_time(engine::Instant) const override { return MediaTime(0); }
};

std::shared_ptr<const Script> demo() { return std::make_shared<const Script>(demo_script()); }

// Script seconds and kinds of one pass, in order.
std::vector<std::int64_t> seconds_of(const Script& s) {
  std::vector<std::int64_t> out;
  for (const auto& e : s.entries()) out.push_back(e.at.value / kSecond);
  return out;
}

// A test calls start(), moves the clock, and checks totals with expect_count(). The running task
// uses the source and the clock, so both are members and outlive it.
class ScriptedSourceTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.worker_threads = 4, .blocking_threads = 2}};
  SteppedClock clock;
  rt::CancellationSource cancel;
  std::optional<rt::mpsc::Receiver<Observation>> received;
  // Grows over the whole test, so the counts given to expect_count() are totals since start(), not
  // increments.
  std::vector<Observation> got;
  std::unique_ptr<sources::EventSource> source;
  std::optional<rt::JoinHandle<sources::SourceResult>> task;

  // Cancels before the shutdown so that a task still running, for instance after a failed
  // assertion, is told to end. Tests that already cancelled simply do it again.
  void TearDown() override {
    cancel.cancel();
    runtime.shutdown();
  }
  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void start() {
    auto found = sources_for(demo(), MediaTime(120 * kSecond), clock);
    ASSERT_EQ(found.size(), 1u);
    source = std::move(found.front());
    auto [tx, rx] = rt::mpsc::unbounded_channel<Observation>();
    received.emplace(std::move(rx));
    task.emplace(runtime.spawn(source->run(engine::ObservationSender(tx, source->source()), cancel.token())));
  }
  // Waits until `n` observations have come in all; then no more may be waiting.
  void expect_count(std::size_t n) {
    // The deadline matters only to a failing run; a passing one leaves the loop as soon as the nth
    // observation is in.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      auto o = received->try_recv();
      if (o) got.push_back(std::move(*o));
      else std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(got.size(), n);
    // Gives an entry that fires too early time to arrive. Such an extra is taken off the channel
    // but not added to got.
    std::this_thread::sleep_for(20ms);
    auto extra = received->try_recv();
    EXPECT_FALSE(extra) << "an entry fired early, after " << n;
  }
  // Blocks until the task ends, so call it only after something that ends it, such as a cancel or
  // dropping the receiver.
  sources::SourceResult finish() { return runtime.block_on(task->join()).value(); }
};

TEST(DemoScriptTest, PlaysOneMatchOfThreeRoundsAPass) {
  Script s = demo_script();
  EXPECT_EQ(s.period(), MediaTime(120 * kSecond));
  // Positions in this list are the indexes used below: e[6] is the entry at 38 s, e[12] at 76 s
  // and e[19] at 114 s.
  EXPECT_EQ(seconds_of(s), (std::vector<std::int64_t>{1, 2, 11, 13, 22, 29, 38, 40, 49, 51, 60, 67, 76, 78, 87, 89, 91,
                                                        98, 105, 114, 117}));
  const auto& e = s.entries();
  EXPECT_EQ(std::get<obs::MatchStart>(e.front().observation), (obs::MatchStart{"Verrin", "Tollrun"}));
  EXPECT_EQ(std::get<obs::MatchEnd>(e.back().observation).result,
            ovist_protocol::games::MatchResult(ovist_protocol::games::Placed{1, 4}));
  // The kill added after the rounds lands between the third round's headshot and its assist.
  EXPECT_EQ(std::get<obs::Kill>(e[15].observation), (obs::Kill{true, "Brix"}));
  EXPECT_EQ(std::get<obs::Kill>(e[16].observation), (obs::Kill{false, "Brix"}));
  EXPECT_TRUE(std::holds_alternative<obs::Assist>(e[17].observation));
  EXPECT_EQ(std::get<obs::RoundEnd>(e[6].observation), (obs::RoundEnd{1, true}));
  EXPECT_EQ(std::get<obs::RoundEnd>(e[12].observation), (obs::RoundEnd{2, false}));
  EXPECT_EQ(std::get<obs::RoundEnd>(e[19].observation), (obs::RoundEnd{3, true}));
}

TEST(DemoScriptTest, SortsItsEntriesKeepingEqualTimesInOrder) {
  // The two entries at 5 show that the sort is stable, and the one at -3 that a negative time is
  // kept and sorted first.
  Script s({{MediaTime(5), obs::Scene{"b"}}, {MediaTime(-3), obs::Scene{"a"}}, {MediaTime(5), obs::Scene{"c"}}},
           MediaTime(10));
  std::vector<std::string> names;
  for (const auto& e : s.entries()) names.push_back(std::get<obs::Scene>(e.observation).name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SourcesForTest, OneSourceOnlyForAPlayableScriptOnAPublishedPosition) {
  SteppedClock clock;
  NoPosition plain;
  // The period is valid here, so the lack of entries is the sole reason for refusal. Each of the
  // next three checks likewise spoils one condition: zero period, negative period, no position.
  auto empty = std::make_shared<const Script>(std::vector<ScriptEntry>{}, MediaTime(kSecond));
  EXPECT_TRUE(sources_for(empty, MediaTime(kSecond), clock).empty());
  EXPECT_TRUE(sources_for(demo(), MediaTime(0), clock).empty());
  EXPECT_TRUE(sources_for(demo(), MediaTime(-kSecond), clock).empty());
  EXPECT_TRUE(sources_for(demo(), MediaTime(120 * kSecond), plain).empty());
  auto found = sources_for(demo(), MediaTime(120 * kSecond), clock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->id(), "scripted-demo");
  EXPECT_EQ(found[0]->source(), ovist_protocol::games::GameEventSource::vision);
}

TEST_F(ScriptedSourceTest, FiresEachEntryWhenThePositionReachesItAcrossPasses) {
  start();
  // Ten media seconds a step: one pass of 120 s takes twelve steps.
  const Script script = demo_script();
  std::size_t expected = 0;
  for (std::int64_t at = 0; at <= 130; at += 10) {
    clock.set_seconds(at);
    // Counted afresh at each step because expect_count() takes a total. The comparison includes
    // equality: at 60 s the entry at 60 s has fired.
    expected = 0;
    for (std::int64_t pass = 0; pass < 2; ++pass)
      for (const auto& e : script.entries())
        if (pass * 120 * kSecond + e.at.value <= at * kSecond) ++expected;
    expect_count(expected);
  }
  // Pass 0 whole (the match ends at 117 s) and pass 1 up to its round start at 122 s.
  EXPECT_EQ(expected, 23u);
  // Between 89 s and 98 s only the third kill fires.
  clock.set_seconds(89 + 120);
  // Pass 0 gives 21 entries, and pass 1 gives the 16 up to and including 89 s.
  expect_count(21 + 16);
  clock.set_seconds(97 + 120);
  expect_count(21 + 17);
  EXPECT_EQ(std::get<obs::Kill>(got.back().kind), (obs::Kill{false, "Brix"}));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The remainder folds the second pass onto the script: got[21] is entry 0 again.
    EXPECT_EQ(got[i].kind, script.entries()[i % 21].observation) << i;
    EXPECT_EQ(got[i].confidence, 0.97f);
    EXPECT_EQ(got[i].source, ovist_protocol::games::GameEventSource::vision);
  }
  cancel.cancel();
  EXPECT_TRUE(finish());
}

TEST_F(ScriptedSourceTest, CatchesUpInScriptOrderAfterAJump) {
  // Set before start(), so the source has to act on the position it finds rather than wait for a
  // change. 200 s is 80 s into pass 1, where 14 entries are due.
  clock.set_seconds(200);
  start();
  // All of pass 0 and pass 1 up to its 78 s entry, back to back.
  expect_count(21 + 14);
  const Script script = demo_script();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].kind, script.entries()[i % 21].observation) << i;
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].at, got[i].at);
  cancel.cancel();
  EXPECT_TRUE(finish());
}

TEST_F(ScriptedSourceTest, SendsNothingOnceCancelled) {
  start();
  clock.set_seconds(5);
  expect_count(2);
  cancel.cancel();
  // Joining first makes sure the task has ended before the clock jumps far ahead.
  EXPECT_TRUE(finish());
  clock.set_seconds(500);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(received->try_recv());
}

TEST_F(ScriptedSourceTest, EndsQuietlyWhenTheEngineIsGone) {
  start();
  clock.set_seconds(1);
  expect_count(1);
  received.reset();
  // Makes the 2 s entry due, so the source has something to send to the dropped receiver. No
  // cancel is given: the task must end by itself, and without an error.
  clock.set_seconds(5);
  EXPECT_TRUE(finish());
}

TEST_F(ScriptedSourceTest, AStoppedCaptureLeavesItWaitingForCancellation) {
  start();
  clock.end();
  // Leaves the task time to notice the closed channel; only then does still running mean that it
  // chose to wait.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task->is_finished());
  cancel.cancel();
  EXPECT_TRUE(finish());
}

}  // namespace
}  // namespace ovist_events::scripted
