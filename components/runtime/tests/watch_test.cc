/*
 * Checks that a watch channel keeps only its latest value and that a receiver knows whether it has
 * seen the current version. Sending, borrowing and has_changed() are plain calls made without a
 * runtime; only the tests that await changed() build one. Seen state belongs to the receiver and
 * moves forward through borrow_and_update() or a completed changed().
 */
#include "runtime/select.h"
#include "runtime/time.h"
#include "runtime/watch.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Watch, BorrowSeesTheLatestValue) {
  auto [tx, rx] = watch::channel<std::string>("idle");
  EXPECT_EQ(*rx.borrow(), "idle");
  auto snapshot = rx.borrow();
  tx.send("recording");
  EXPECT_EQ(*snapshot, "idle");  // a snapshot never changes under the reader
  EXPECT_EQ(*rx.borrow(), "recording");
}

TEST(Watch, HasChangedTracksVersions) {
  auto [tx, rx] = watch::channel<int>(0);
  // The initial value counts as seen, so a new receiver reports no change until the first send.
  EXPECT_FALSE(rx.has_changed().value());
  tx.send(1);
  EXPECT_TRUE(rx.has_changed().value());
  EXPECT_TRUE(rx.has_changed().value());  // borrow() does not mark seen
  EXPECT_EQ(*rx.borrow_and_update(), 1);
  EXPECT_FALSE(rx.has_changed().value());
}

TEST(Watch, ChangedCompletesOnlyOnANewVersion) {
  Runtime rt(testing::small());
  auto [tx, rx] = watch::channel<int>(0);
  // Nothing new: changed() loses to the timer.
  auto idle = rt.block_on([](watch::Receiver<int>& r) -> Task<std::size_t> {
    // The index names the winner: 0 for changed(), 1 for the timer. The receiver stays usable
    // after its changed() loses.
    co_return (co_await select(r.changed(), time::sleep(2ms))).index();
  }(rx));
  EXPECT_EQ(idle, 1u);
  tx.send(5);
  auto v = rt.block_on([](watch::Receiver<int>& r) -> Task<int> {
    (void)co_await r.changed();
    co_return *r.borrow();
  }(rx));
  EXPECT_EQ(v, 5);
  // The value was read with plain borrow(), so it was the completed changed() that marked the
  // version seen.
  EXPECT_FALSE(rx.has_changed().value());
}

TEST(Watch, EqualValuesDoNotWakeWithSendIfChanged) {
  auto [tx, rx] = watch::channel<int>(3);
  EXPECT_FALSE(tx.send_if_changed(3));
  EXPECT_FALSE(rx.has_changed().value());
  EXPECT_TRUE(tx.send_if_changed(4));
  EXPECT_TRUE(rx.has_changed().value());
  // The closure's return value decides the outcome: false reports no change, while true below
  // publishes the edit, taking 4 to 5.
  EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
  EXPECT_TRUE(tx.send_if_modified([](int& v) {
    v += 1;
    return true;
  }));
  EXPECT_EQ(*rx.borrow(), 5);
}

TEST(Watch, ChangedFailsOnceTheSenderIsGone) {
  Runtime rt(testing::small());
  auto [tx, rx] = watch::channel<int>(0);
  // The sender may go before or after the task reaches changed(); both orders must end in
  // `closed`.
  auto h = rt.spawn([](watch::Receiver<int> r) -> Task<bool> {
    auto c = co_await r.changed();
    co_return !c.has_value() && c.error() == watch::RecvError::closed;
  }(std::move(rx)));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rt.block_on(h.join()).value());
}

// A follower on another thread reaches the last value; versions it sees only go up.
TEST(Watch, FollowerSeesIncreasingValuesUpToTheLast) {
  Runtime rt(testing::small());
  auto [tx, rx] = watch::channel<int>(0);
  auto follower = rt.spawn([](watch::Receiver<int> r) -> Task<bool> {
    int last = 0;
    while (last < 1000) {
      if (!(co_await r.changed())) co_return false;
      // Sends may coalesce, so values can be skipped but not repeated. If 8 is published after
      // changed() completed for 7, this reads 8 and marks it seen; plain borrow() would leave 8
      // unseen, and the next round would read it again and fail the check.
      int v = *r.borrow_and_update();
      if (v <= last) co_return false;
      last = v;
    }
    co_return true;
  }(std::move(rx)));
  std::thread publisher([&tx] {
    for (int i = 1; i <= 1000; ++i) tx.send(i);
  });
  publisher.join();
  EXPECT_TRUE(rt.block_on(follower.join()).value());
}

}  // namespace
}  // namespace ovist_runtime
