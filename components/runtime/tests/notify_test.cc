#include "runtime/notify.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;
using sync::Notify;

// 0 if notified() won against the timer, 1 if the timer won. A stored permit must win against a
// long timer (a hang guard); with no permit a short timer wins.
Task<std::size_t> poll(Notify& n, std::chrono::milliseconds timer = 2ms) {
  co_return (co_await select(n.notified(), time::sleep(timer))).index();
}

TEST(Notify, NotifyOneLeavesOnePermit) {
  Runtime rt(testing::small());
  Notify n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  EXPECT_EQ(rt.block_on(poll(n, 10s)), 0u);
  EXPECT_EQ(rt.block_on(poll(n)), 1u);
}

TEST(Notify, NotifyOneWakesExactlyOneWaiter) {
  Runtime rt(testing::small());
  Notify n;
  std::atomic<int> woken{0};
  auto waiter = [](Notify& nn, std::atomic<int>& w) -> Task<void> {
    co_await nn.notified();
    ++w;
  };
  auto a = rt.spawn(waiter(n, woken));
  auto b = rt.spawn(waiter(n, woken));
  // One wake per notify_one (a permit left before a waiter arrives counts as one).
  for (int i = 0; i < 2; ++i) {
    n.notify_one();
    ASSERT_TRUE(testing::wait_until([&] { return woken.load() > i; }));
  }
  EXPECT_TRUE(rt.block_on(a.join()).has_value());
  EXPECT_TRUE(rt.block_on(b.join()).has_value());
  EXPECT_EQ(woken.load(), 2);
}

// A consumer racing notified() against a timer never loses a notify_one.
TEST(Notify, NotifiedIsCancelSafe) {
  Runtime rt(testing::small());
  Notify n;
  constexpr int kRounds = 200;
  std::atomic<int> got{0};
  auto consumer = rt.spawn([](Notify& nn, std::atomic<int>& g) -> Task<void> {
    while (g.load() < kRounds) {
      auto out = co_await select(nn.notified(), time::sleep(std::chrono::microseconds(30)));
      if (out.index() == 0) ++g;
    }
  }(n, got));
  for (int i = 0; i < kRounds; ++i) {
    int before = got.load();
    n.notify_one();
    ASSERT_TRUE(testing::wait_until([&] { return got.load() != before; }));
  }
  EXPECT_TRUE(rt.block_on(consumer.join()).has_value());
  EXPECT_EQ(got.load(), kRounds);
}

}  // namespace
}  // namespace ovist_runtime
