/*
 * Sends integers through broadcast channels and checks what receivers get back, with try_recv or,
 * in coroutines, with recv. Each receiver has its own position in a buffer of limited size, and
 * one that falls behind is told how many messages it missed before it reads on. Moving a sender or
 * receiver into a short inner scope destroys it there, which is how a test closes a channel or
 * drops its last receiver.
 */
#include "runtime/broadcast.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

using broadcast::Closed;
using broadcast::Lagged;

TEST(Broadcast, EveryReceiverGetsEveryMessage) {
  auto [tx, rx1] = broadcast::channel<int>(16);
  auto rx2 = tx.subscribe();
  EXPECT_EQ(tx.send(1).value(), 2u);
  EXPECT_EQ(tx.send(2).value(), 2u);
  EXPECT_EQ(rx1.try_recv().value(), 1);
  EXPECT_EQ(rx1.try_recv().value(), 2);
  EXPECT_EQ(rx2.try_recv().value(), 1);
  EXPECT_EQ(rx2.try_recv().value(), 2);
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(rx1.try_recv().error()));
}

TEST(Broadcast, SubscribersSeeOnlyLaterMessages) {
  auto [tx, rx] = broadcast::channel<int>(16);
  (void)tx.send(1);
  auto late = tx.subscribe();
  (void)tx.send(2);
  EXPECT_EQ(late.try_recv().value(), 2);
}

TEST(Broadcast, LaggingReceiverLearnsByHowManyAndContinuesFromTheOldest) {
  auto [tx, rx] = broadcast::channel<int>(2);
  // Five sends into two slots leave 3 and 4; the receiver missed 0, 1 and 2, so it learns of 3
  // lost messages and then reads 3.
  for (int i = 0; i < 5; ++i) (void)tx.send(i);
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(lag.error()));
  EXPECT_EQ(std::get<Lagged>(lag.error()).n, 3u);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.try_recv().value(), 4);
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(rx.try_recv().error()));
}

TEST(Broadcast, AsyncLagThenClosed) {
  Runtime rt(testing::small());
  auto [tx, rx] = broadcast::channel<int>(3);
  for (int i = 0; i < 10; ++i) (void)tx.send(i);
  { auto gone = std::move(tx); }
  auto seen = rt.block_on([](broadcast::Receiver<int> r) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto m = co_await r.recv();
      if (m) {
        out.push_back(std::to_string(*m));
      } else if (std::holds_alternative<Lagged>(m.error())) {
        out.push_back("lagged " + std::to_string(std::get<Lagged>(m.error()).n));
      } else {
        out.push_back("closed");
        co_return out;
      }
    }
  }(std::move(rx)));
  // Ten sends into three slots keep 7, 8 and 9, so 7 are reported lost. Closing does not discard
  // the rest: closed comes after the last is read.
  EXPECT_EQ(seen, (std::vector<std::string>{"lagged 7", "7", "8", "9", "closed"}));
}

TEST(Broadcast, SendWithoutReceiversHandsTheValueBack) {
  auto [tx, rx] = broadcast::channel<int>(4);
  { auto gone = std::move(rx); }
  auto r = tx.send(9);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, 9);
  EXPECT_EQ(tx.receiver_count(), 0u);
}

TEST(Broadcast, CopiedReceiverKeepsItsPosition) {
  auto [tx, rx] = broadcast::channel<int>(8);
  (void)tx.send(1);
  (void)tx.send(2);
  EXPECT_EQ(rx.try_recv().value(), 1);
  // The copy starts at the original's position, so both still have 2 to read, and it counts as a
  // receiver of its own.
  auto copy = rx;
  EXPECT_EQ(copy.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(tx.receiver_count(), 2u);
}

// Receivers on several threads each see the whole stream in order while a sender publishes.
TEST(Broadcast, ConcurrentReceiversSeeTheStreamInOrder) {
  Runtime rt(testing::small());
  constexpr int kCount = 2000, kReceivers = 6;
  // Room for the whole stream means that no reader can lag, however slow; a Lagged result would
  // make it return false.
  auto [tx, rx] = broadcast::channel<int>(kCount);
  std::vector<JoinHandle<bool>> readers;
  for (int i = 0; i < kReceivers; ++i)
    readers.push_back(rt.spawn([](broadcast::Receiver<int> r) -> Task<bool> {
      int expect = 0;
      for (;;) {
        auto m = co_await r.recv();
        if (!m) co_return std::holds_alternative<Closed>(m.error()) && expect == kCount;
        if (*m != expect++) co_return false;
      }
    }(tx.subscribe())));
  { auto unused = std::move(rx); }
  // The thread owns the last sender, so the channel closes when it ends and the readers' loops
  // finish.
  std::thread sender([s = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) (void)s.send(i);
  });
  sender.join();
  for (auto& h : readers) EXPECT_TRUE(rt.block_on(h.join()).value());
}

}  // namespace
}  // namespace ovist_runtime
