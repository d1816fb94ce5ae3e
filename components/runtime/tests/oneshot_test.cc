/*
 * Checks a channel that carries a single value from one sender to one receiver. The value, or the
 * news that the other end has gone, must reach a receiver that is waiting in a task as well as one
 * that polls with try_recv. Sending and polling need no runtime, so two tests do without one.
 */
#include "runtime/oneshot.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

TEST(Oneshot, DeliversTheValue) {
  Runtime rt(testing::small());
  auto [tx, rx] = oneshot::channel<std::string>();
  auto h = rt.spawn([](oneshot::Receiver<std::string> r) -> Task<std::string> {
    co_return (co_await r.recv()).value();
  }(std::move(rx)));
  EXPECT_TRUE(tx.send("reply").has_value());
  EXPECT_EQ(rt.block_on(h.join()).value(), "reply");
}

TEST(Oneshot, ReceiverLearnsTheSenderWasDropped) {
  Runtime rt(testing::small());
  auto [tx, rx] = oneshot::channel<int>();
  auto h = rt.spawn([](oneshot::Receiver<int> r) -> Task<bool> {
    auto v = co_await r.recv();
    co_return !v.has_value() && v.error() == oneshot::RecvError::closed;
  }(std::move(rx)));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rt.block_on(h.join()).value());
}

TEST(Oneshot, SendToAGoneReceiverHandsTheValueBack) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(5);
  ASSERT_FALSE(r.has_value());
  // The error is the unsent value itself, so nothing is lost when the receiver has gone.
  EXPECT_EQ(r.error(), 5);
}

TEST(Oneshot, TryRecv) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_EQ(rx.try_recv().error(), oneshot::TryRecvError::empty);
  ASSERT_TRUE(tx.send(3).has_value());
  EXPECT_EQ(rx.try_recv().value(), 3);
  // The single value has been taken, so the state is closed and no longer empty.
  EXPECT_EQ(rx.try_recv().error(), oneshot::TryRecvError::closed);
}

TEST(Oneshot, ManyRequestReplyPairsAcrossThreads) {
  Runtime rt(testing::small());
  auto sum = rt.block_on([]() -> Task<int> {
    JoinSet<int> set(co_await asio::this_coro::executor);
    std::vector<oneshot::Sender<int>> replies;
    for (int i = 0; i < 100; ++i) {
      auto [tx, rx] = oneshot::channel<int>();
      replies.push_back(std::move(tx));
      set.spawn([](oneshot::Receiver<int> r) -> Task<int> { co_return (co_await r.recv()).value(); }(std::move(rx)));
    }
    // Replies come from a thread outside the runtime, so each send may have to wake a task across
    // threads, or may come before that task has begun to wait.
    std::thread answerer([&] {
      int i = 0;
      for (auto& s : replies) (void)s.send(i++);
    });
    int total = 0;
    while (auto r = co_await set.join_next()) total += r->value();
    // All replies have been received by now, so this blocks the worker only briefly. The thread
    // refers to replies in this frame and must end before the frame does.
    answerer.join();
    co_return total;
  }());
  // The replies are 0 to 99, and 99 * 100 / 2 = 4950 whatever order the tasks finish in.
  EXPECT_EQ(sum, 4950);
}

}  // namespace
}  // namespace ovist_runtime
