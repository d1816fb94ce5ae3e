/*
 * Checks a channel's order, capacity, closing from either end and behaviour when a waiting call is
 * cancelled. Tests use try_send and try_recv to set the buffer to a known state from the test
 * thread, while calls that may wait run as coroutines on a Runtime. A receiving loop ends when
 * recv gives an empty optional, which needs the buffer drained and no sender left, so a test gives
 * up its own sender first. Coroutine lambdas capture nothing and take handles as parameters, which
 * live in the coroutine frame after the lambda object is gone.
 */
#include "runtime/mpsc.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Mpsc, MessagesArriveInOrder) {
  Runtime rt(testing::small());
  auto got = rt.block_on([]() -> Task<std::vector<int>> {
    auto [tx, rx] = mpsc::channel<int>(8);
    // Five messages fit in the eight slots, so no send waits. With fewer than five slots this
    // would hang, because the same coroutine starts receiving only after the loop.
    for (int i = 0; i < 5; ++i) (void)co_await tx.send(i);
    { auto drop = std::move(tx); }
    std::vector<int> v;
    while (auto m = co_await rx.recv()) v.push_back(*m);
    co_return v;
  }());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Mpsc, TrySendFailsWhenFullOrClosed) {
  auto [tx, rx] = mpsc::channel<int>(1);
  EXPECT_TRUE(tx.try_send(1).has_value());
  auto full = tx.try_send(2);
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(full.error().is_full());
  // A refused send hands its value back inside the error, so the caller can retry without keeping
  // a copy.
  EXPECT_EQ(full.error().value, 2);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), mpsc::TryRecvError::empty);
  { auto gone = std::move(rx); }
  // The buffer is empty by now, so this refusal can only come from the missing receiver, not from
  // a lack of room.
  auto closed = tx.try_send(3);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is_closed());
  EXPECT_TRUE(tx.is_closed());
}

TEST(Mpsc, SendWaitsForRoom) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto sender = rt.spawn([](mpsc::Sender<int> s) -> Task<bool> {
    auto r = co_await s.send(2);  // waits: the channel is full
    co_return r.has_value();
  }(tx));
  // The second message cannot be in the channel before the first is taken.
  EXPECT_EQ(rx.try_recv().value(), 1);
  // Taking the first message freed the only slot. This recv gets 2 whether the sender was already
  // waiting or starts only now. Passing rx by reference is fine because block_on returns before rx
  // goes out of scope.
  auto second = rt.block_on([](mpsc::Receiver<int>& r) -> Task<std::optional<int>> { co_return co_await r.recv(); }(rx));
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(rt.block_on(sender.join()).value());
}

TEST(Mpsc, RecvEndsWhenAllSendersAreGoneAfterDraining) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::channel<int>(4);
  auto tx2 = tx;
  ASSERT_TRUE(tx.try_send(1).has_value());
  { auto a = std::move(tx); }
  // One sender has gone, but its copy must keep the channel open.
  ASSERT_TRUE(tx2.try_send(2).has_value());
  auto waiting = rt.spawn([](mpsc::Receiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> v;
    while (auto m = co_await r.recv()) v.push_back(*m);
    co_return v;
  }(std::move(rx)));
  { auto b = std::move(tx2); }  // the receiver may be suspended: this must wake it
  auto v = rt.block_on(waiting.join());
  EXPECT_EQ(v.value(), (std::vector<int>{1, 2}));
}

TEST(Mpsc, CloseRefusesSendsButKeepsTheBuffer) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::channel<int>(4);
  ASSERT_TRUE(tx.try_send(1).has_value());
  rx.close();
  // Three of the four slots are free, so the error shows the close and not a full buffer.
  EXPECT_TRUE(tx.try_send(2).error().is_closed());
  auto r = rt.block_on([](mpsc::Sender<int> s) -> Task<bool> { co_return !(co_await s.send(3)).has_value(); }(tx));
  EXPECT_TRUE(r);
  EXPECT_EQ(rx.try_recv().value(), 1);
  // Once the buffer is drained the answer is disconnected, not empty, even though tx is still
  // alive: after close nothing more can arrive.
  EXPECT_EQ(rx.try_recv().error(), mpsc::TryRecvError::disconnected);
}

TEST(Mpsc, SenderWaitingForRoomLearnsTheReceiverLeft) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto h = rt.spawn([](mpsc::Sender<int> s) -> Task<int> {
    auto r = co_await s.send(7);
    // 0 stands for a send that went through, so a result of 7 can only be the value handed back by
    // the error.
    co_return r.has_value() ? 0 : r.error().value;
  }(tx));
  // Gives the sender time to suspend on the full channel, so that dropping rx has a waiting send
  // to wake. Without the pause the send might start late and merely find the channel closed.
  rt.block_on(time::sleep(5ms));
  { auto gone = std::move(rx); }
  EXPECT_EQ(rt.block_on(h.join()).value(), 7);
}

// Many producers on many threads through a small buffer: nothing lost, nothing duplicated,
// each producer's messages in its own order.
TEST(Mpsc, ManyProducersOneConsumer) {
  Runtime rt(testing::small());
  constexpr int kProducers = 8, kEach = 500;
  // Four slots for eight producers keep the senders competing for room, so the test covers waiting
  // and waking and not just buffering.
  auto [tx, rx] = mpsc::channel<std::pair<int, int>>(4);
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(rt.spawn([](mpsc::Sender<std::pair<int, int>> s, int id) -> Task<void> {
      for (int i = 0; i < kEach; ++i) (void)co_await s.send({id, i});
    }(tx, p)));
  { auto drop = std::move(tx); }
  auto ok = rt.block_on([](mpsc::Receiver<std::pair<int, int>> r) -> Task<bool> {
    std::map<int, int> next;
    int count = 0;
    while (auto m = co_await r.recv()) {
      // A new producer's entry starts at 0, so its first message must be 0. After {3, 0} the only
      // valid message from producer 3 is {3, 1}: a second {3, 0} is a duplicate and {3, 2} means a
      // loss or a swap.
      if (next[m->first] != m->second) co_return false;
      ++next[m->first];
      ++count;
    }
    // The check in the loop cannot notice messages missing from a producer's end, so the total
    // must also be 8 * 500 = 4000.
    co_return count == kProducers * kEach;
  }(std::move(rx)));
  EXPECT_TRUE(ok);
  for (auto& h : producers) EXPECT_TRUE(rt.block_on(h.join()).has_value());
}

// A recv that loses a select takes nothing: every message still arrives.
TEST(Mpsc, RecvIsCancelSafeInSelect) {
  Runtime rt(testing::small());
  constexpr int kCount = 300;
  auto [tx, rx] = mpsc::channel<int>(2);
  auto producer = rt.spawn([](mpsc::Sender<int> s) -> Task<void> {
    for (int i = 0; i < kCount; ++i) {
      (void)co_await s.send(i);
      // Pauses after messages 0, 16, 32 and so on, for longer than the consumer's 50 microsecond
      // timer, so that the timer wins some of the selects and recv is really cancelled.
      if (i % 16 == 0) co_await time::sleep(std::chrono::microseconds(200));
    }
  }(std::move(tx)));
  auto got = rt.block_on([](mpsc::Receiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> v;
    for (;;) {
      auto out = co_await select(r.recv(), time::sleep(std::chrono::microseconds(50)));
      // Index 1 is the timer. A message taken by the losing recv would be dropped here and show up
      // as a gap in got.
      if (out.index() == 1) continue;
      auto m = std::get<0>(std::move(out));
      if (!m) break;
      v.push_back(*m);
    }
    co_return v;
  }(std::move(rx)));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  rt.block_on(producer.join());
}

// Senders that lose a select queue nothing, and waiting senders still get the room.
TEST(Mpsc, SendIsCancelSafeInSelect) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.try_send(0).has_value());
  auto timed_out = rt.block_on([](mpsc::Sender<int> s) -> Task<bool> {
    // The 0 already in the only slot keeps this send waiting, so the timer must win and the send
    // of 1 is abandoned.
    auto out = co_await select(s.send(1), time::sleep(1ms));
    co_return out.index() == 1;
  }(tx));
  EXPECT_TRUE(timed_out);
  auto waiting = rt.spawn([](mpsc::Sender<int> s) -> Task<bool> { co_return (co_await s.send(2)).has_value(); }(tx));
  rt.block_on(time::sleep(2ms));
  // Taking 0 frees the slot, which must go to the live send of 2. If the abandoned send still held
  // a place in the queue, the join below could hang or 1 could turn up.
  EXPECT_EQ(rx.try_recv().value(), 0);
  EXPECT_TRUE(rt.block_on(waiting.join()).value());
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), mpsc::TryRecvError::empty);
}

TEST(Mpsc, UnboundedNeverWaits) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  // Here send returns its result directly instead of a task to await, so the test thread can queue
  // all 10000 messages before anything receives.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i).has_value());
  { auto drop = std::move(tx); }
  auto n = rt.block_on([](mpsc::Receiver<int> r) -> Task<int> {
    int count = 0;
    while (co_await r.recv()) ++count;
    co_return count;
  }(std::move(rx)));
  EXPECT_EQ(n, 10000);
}

TEST(Mpsc, UnboundedFromPlainThreads) {
  Runtime rt(testing::small());
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s = tx] {
      for (int i = 0; i < 1000; ++i) (void)s.send(i);
    });
  { auto drop = std::move(tx); }
  auto n = rt.block_on([](mpsc::Receiver<int> r) -> Task<int> {
    int count = 0;
    while (co_await r.recv()) ++count;
    co_return count;
  }(std::move(rx)));
  // The count is complete before these joins, because the loop above ends only when each thread's
  // copy of the sender is gone. They are still required: destroying a joinable std::thread
  // terminates the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(n, 4000);
}

}  // namespace
}  // namespace ovist_runtime
