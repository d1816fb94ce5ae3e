// The presence task over the simulated desktop: the first sample always goes out, then only
// changes; it ends when the orchestrator's end closes or the probe fails.
#include <gtest/gtest.h>

#include "recorder/presence/presence.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "presence_support.h"
#include "test_support.h"
#include "simulated_presence_probe.h"

namespace ovist_recorder::presence {
namespace {

using namespace std::chrono_literals;
using ovist_runtime::testing::wait_until;

class PresenceTask : public ::testing::Test {
 protected:
  // Starts the task with a fast period and the queue's real capacity.
  void start() {
    auto [tx, rx] = ovist_runtime::mpsc::channel<Presence>(kQueueCapacity);
    rx_.emplace(std::move(rx));
    task_ = rt_.spawn(run(5ms, std::make_unique<platform::SimulatedPresenceProbe>(desktop_), std::move(tx),
                          rt_.blocking()));
  }
  // The next value sent, waiting at most `within`.
  std::optional<Presence> next(std::chrono::milliseconds within = 5000ms) {
    return ovist_recorder::testing::next_presence(rt_, *rx_, within, 1ms);
  }
  // Lets the task sample at least `n` more times.
  void samples_pass(std::size_t n) {
    const auto target = desktop_->samples() + n;
    ASSERT_TRUE(wait_until([&] { return desktop_->samples() >= target; }, 1ms));
  }
  bool task_ends() {
    return wait_until([&] { return task_.is_finished(); }, 1ms);
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::shared_ptr<platform::SimulatedDesktop> desktop_ = std::make_shared<platform::SimulatedDesktop>();
  std::optional<ovist_runtime::mpsc::Receiver<Presence>> rx_;
  ovist_runtime::JoinHandle<void> task_;
};

TEST_F(PresenceTask, FirstSampleGoesOutThenOnlyChanges) {
  start();
  EXPECT_EQ(next(), Presence(Active{}));  // even active with no program
  samples_pass(5);
  EXPECT_EQ(next(0ms), std::nullopt);

  desktop_->set(Active{"game.exe"});
  EXPECT_EQ(next(), Presence(Active{"game.exe"}));
  samples_pass(5);
  EXPECT_EQ(next(0ms), std::nullopt);

  // Names compare byte for byte.
  desktop_->set(Active{"Game.exe"});
  EXPECT_EQ(next(), Presence(Active{"Game.exe"}));
  desktop_->set(Away{});
  EXPECT_EQ(next(), Presence(Away{}));
  samples_pass(5);
  EXPECT_EQ(next(0ms), std::nullopt);
  desktop_->set(Active{"Game.exe"});
  EXPECT_EQ(next(), Presence(Active{"Game.exe"}));
}

TEST_F(PresenceTask, AFullQueueHoldsTheTaskBackAndLosesNoChange) {
  start();
  EXPECT_EQ(next(), Presence(Active{}));
  // Nobody reads: 16 changes fill the queue.
  for (int i = 0; i < 17; ++i) {
    desktop_->set(Active{std::to_string(i)});
    samples_pass(1);
  }
  // The sample of change 16 waits to be sent, and no further sample is taken meanwhile.
  const auto held = desktop_->samples();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desktop_->samples(), held);

  for (int i = 0; i < 17; ++i) EXPECT_EQ(next(), Presence(Active{std::to_string(i)})) << i;
  desktop_->set(Away{});
  EXPECT_EQ(next(), Presence(Away{}));
}

TEST_F(PresenceTask, EndsWhenTheOrchestratorStopsReceiving) {
  start();
  ASSERT_TRUE(next().has_value());
  rx_.reset();
  EXPECT_TRUE(task_ends());
  ASSERT_TRUE(rt_.block_on(task_.join()).has_value());
}

TEST_F(PresenceTask, EndsWhenTheProbeFails) {
  start();
  ASSERT_TRUE(next().has_value());
  desktop_->fail_next_sample();
  EXPECT_TRUE(task_ends());
  desktop_->set(Away{});
  EXPECT_EQ(next(50ms), std::nullopt);
}

TEST(SimulatedPresenceProbe, RefusesTwoSamplesAtOnce) {
  auto desktop = std::make_shared<platform::SimulatedDesktop>();
  platform::SimulatedPresenceProbe probe(desktop);
  std::atomic<int> refused = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          (void)probe.sample();
        } catch (const std::logic_error&) {
          ++refused;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_GT(refused.load(), 0);
}

}  // namespace
}  // namespace ovist_recorder::presence
