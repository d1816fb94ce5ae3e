/*
 * Cancels sources and checks that tokens and child sources see it, both by asking is_cancelled and
 * by awaiting cancelled in tasks. Cancellation runs down from a parent to its descendants and
 * stays set once made.
 */
#include "runtime/cancellation.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

TEST(Cancellation, TokenSeesTheSource) {
  CancellationSource src;
  auto tok = src.token();
  EXPECT_FALSE(tok.is_cancelled());
  src.cancel();
  EXPECT_TRUE(tok.is_cancelled());
  EXPECT_TRUE(src.is_cancelled());
  src.cancel();  // idempotent
  EXPECT_TRUE(tok.is_cancelled());
}

TEST(Cancellation, ChildrenFollowTheParentNotTheOtherWay) {
  CancellationSource parent;
  auto child = parent.child_source();
  auto grandchild = child.token().child_source();
  auto sibling = parent.child_source();
  // Cancelling one child must reach neither its parent nor its sibling.
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  // A child made after the cancellation starts out cancelled.
  auto late = parent.child_source();
  EXPECT_TRUE(late.is_cancelled());
}

TEST(Cancellation, CancelledWakesWaitersOnOtherThreads) {
  Runtime rt(testing::small());
  CancellationSource src;
  std::vector<JoinHandle<bool>> hs;
  for (int i = 0; i < 8; ++i)
    hs.push_back(rt.spawn([](CancellationToken t) -> Task<bool> {
      co_await t.cancelled();
      co_return t.is_cancelled();
    }(src.child_source().token())));
  // The lambda holds a copy of src, which shares its state, so cancelling the copy wakes the tasks
  // waiting on children of the original.
  std::thread canceller([src] { src.cancel(); });
  canceller.join();
  for (auto& h : hs) EXPECT_TRUE(rt.block_on(h.join()).value());
}

TEST(Cancellation, CancelledCompletesAtOnceWhenAlreadyCancelled) {
  Runtime rt(testing::small());
  CancellationSource src;
  src.cancel();
  rt.block_on(src.token().cancelled());
  SUCCEED();
}

TEST(Cancellation, StopsALoopInSelect) {
  Runtime rt(testing::small());
  CancellationSource src;
  auto worker = rt.spawn([](CancellationToken t) -> Task<int> {
    int rounds = 0;
    for (;;) {
      auto out = co_await select(t.cancelled(), time::sleep(std::chrono::microseconds(100)));
      if (out.index() == 0) co_return rounds;
      ++rounds;
    }
  }(src.token()));
  src.cancel();
  // Cancellation may come before the first sleep ends, so zero rounds is valid; the point is that
  // join returns at all.
  EXPECT_GE(rt.block_on(worker.join()).value(), 0);
}

}  // namespace
}  // namespace ovist_runtime
