/*
 * Races branches through select() and checks which one wins, by the index of the variant it
 * returns, and what becomes of the losers. Branches that finish at once, sleep for an hour or
 * throw make the outcome predictable without tuned delays. The closing test puts select in a loop
 * over two bounded channels and counts the messages, since a cancelled recv() must not take one
 * with it.
 */
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;

Task<int> ready(int v) { co_return v; }
Task<void> never() { co_await time::sleep(std::chrono::hours(1)); }
Task<int> fails() {
  throw std::runtime_error("branch failed");
  // Never reached, but it makes this a coroutine: without it the exception would leave the call
  // itself, before select had a branch to await.
  co_return 0;
}

TEST(Select, FirstReadyWinsAndTheRestAreCancelled) {
  Runtime rt(testing::small());
  // A void branch fills a std::monostate slot, so never() is index 0 and ready(3) index 1.
  auto out = rt.block_on([]() -> Task<std::variant<std::monostate, int>> {
    co_return co_await select(never(), ready(3));  // never() must be cancelled or this hangs
  }());
  ASSERT_EQ(out.index(), 1u);
  EXPECT_EQ(std::get<1>(out), 3);
}

TEST(Select, ValuesOfDifferentTypes) {
  Runtime rt(testing::small());
  auto [tx, rx] = oneshot::channel<std::string>();
  ASSERT_TRUE(tx.send("hello").has_value());
  auto out = rt.block_on([](oneshot::Receiver<std::string> r) -> Task<std::string> {
    auto v = co_await select(r.recv(), never());
    co_return std::get<0>(v).value();
  }(std::move(rx)));
  EXPECT_EQ(out, "hello");
}

TEST(Select, ABranchThatThrowsFirstIsRethrown) {
  Runtime rt(testing::small());
  EXPECT_THROW(rt.block_on([]() -> Task<void> { (void)co_await select(fails(), never()); }()),
               std::runtime_error);
}

// Two branches always ready: the random start lets each win some of the time.
TEST(Select, NoBranchStarves) {
  Runtime rt(testing::small());
  auto wins = rt.block_on([]() -> Task<std::array<int, 3>> {
    std::array<int, 3> w{};
    for (int i = 0; i < 300; ++i) {
      auto out = co_await select(ready(0), ready(1), ready(2));
      ++w[out.index()];
    }
    co_return w;
  }());
  for (int w : wins) EXPECT_GT(w, 0);
}

TEST(Select, CancellingTheSelectCancelsItsBranches) {
  Runtime rt(testing::small());
  auto h = rt.spawn([]() -> Task<void> { (void)co_await select(never(), never()); }());
  // Gives the task time to start and suspend inside select, so that the abort meets waiting
  // branches.
  rt.block_on(time::sleep(2ms));
  h.abort();
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

// Several channels, several producers on several threads: a loop of selects loses nothing.
TEST(Select, LoopOverChannelsLosesNothing) {
  Runtime rt(testing::small());
  constexpr int kEach = 400;
  auto [tx_a, rx_a] = mpsc::channel<int>(2);
  auto [tx_b, rx_b] = mpsc::channel<int>(2);
  // The sender is a parameter, not a capture: the lambda object dies after this statement, while
  // the coroutine frame keeps its parameters. The sender goes with the frame, which ends the
  // channel for the receiver.
  auto pa = rt.spawn([](mpsc::Sender<int> s) -> Task<void> {
    for (int i = 0; i < kEach; ++i) (void)co_await s.send(i);
  }(std::move(tx_a)));
  auto pb = rt.spawn([](mpsc::Sender<int> s) -> Task<void> {
    for (int i = 0; i < kEach; ++i) (void)co_await s.send(i);
  }(std::move(tx_b)));
  auto counts = rt.block_on([](mpsc::Receiver<int> a, mpsc::Receiver<int> b) -> Task<std::pair<int, int>> {
    int na = 0, nb = 0;
    bool a_open = true, b_open = true;
    while (a_open || b_open) {
      if (a_open && b_open) {
        // When the short sleep wins, both recv() calls are cancelled and the loop simply starts
        // again.
        auto out = co_await select(a.recv(), b.recv(), time::sleep(100us));
        if (out.index() == 0) {
          auto m = std::get<0>(std::move(out));
          // Checks order as well as number: were message 5 lost, 6 would arrive while na is 5, and
          // the result would be {-1, -1}.
          if (!m) a_open = false;
          else if (*m != na++) co_return std::pair{-1, -1};
        } else if (out.index() == 1) {
          auto m = std::get<1>(std::move(out));
          if (!m) b_open = false;
          else if (*m != nb++) co_return std::pair{-1, -1};
        }
      } else if (a_open) {
        while (auto m = co_await a.recv()) if (*m != na++) co_return std::pair{-1, -1};
        a_open = false;
      } else {
        while (auto m = co_await b.recv()) if (*m != nb++) co_return std::pair{-1, -1};
        b_open = false;
      }
    }
    co_return std::pair{na, nb};
  }(std::move(rx_a), std::move(rx_b)));
  EXPECT_EQ(counts, (std::pair{kEach, kEach}));
  rt.block_on(pa.join());
  rt.block_on(pb.join());
}

}  // namespace
}  // namespace ovist_runtime
