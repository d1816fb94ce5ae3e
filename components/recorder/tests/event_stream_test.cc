/*
 * Exercises the event bus from both ends: `publish` returns how many subscribers it reached, and
 * each subscription reads at its own pace, by polling with `try_next` or by awaiting `next`. A
 * read without an event carries the reason as its error: `Empty`, `Lagged` or `Closed`. The clip
 * ids serve as markers that show which events arrived and in what order.
 */
#include "recorder/events/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace ovist_recorder::events {
namespace {

using ovist_protocol::ClipId;
using ovist_protocol::status::DaemonEvent;

DaemonEvent open_clip(ClipId id) { return DaemonEvent{DaemonEvent::OpenClip{id}}; }

ClipId clip_of(const DaemonEvent& e) { return e.get<DaemonEvent::OpenClip>()->clip_id; }

TEST(EventStream, EverySubscriberGetsItsOwnCopyOfLaterEvents) {
  EventStream bus;
  ClipId before = ClipId::generate(), first = ClipId::generate(), second = ClipId::generate();
  auto a = bus.subscribe();
  EXPECT_EQ(bus.publish(open_clip(before)), 1u);
  auto b = bus.subscribe();
  EXPECT_EQ(bus.publish(open_clip(first)), 2u);
  EXPECT_EQ(bus.publish(open_clip(second)), 2u);

  std::vector<ClipId> seen_a, seen_b;
  // The loop ends on the first error of any kind; the check for `Empty` below rules out a lag for
  // `a`.
  for (auto e = a.try_next(); e; e = a.try_next()) seen_a.push_back(clip_of(*e));
  for (auto e = b.try_next(); e; e = b.try_next()) seen_b.push_back(clip_of(*e));
  EXPECT_EQ(seen_a, (std::vector<ClipId>{before, first, second}));
  EXPECT_EQ(seen_b, (std::vector<ClipId>{first, second}));
  EXPECT_TRUE(std::holds_alternative<Empty>(a.try_next().error()));
}

TEST(EventStream, PublishingWithoutSubscribersDropsTheEvent) {
  EventStream bus;
  EXPECT_EQ(bus.subscriber_count(), 0u);
  EXPECT_EQ(bus.publish(open_clip(ClipId::generate())), 0u);
  auto late = bus.subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(late.try_next().error()));
  {
    // Leaving this scope destroys the subscription, which alone takes it off the count.
    auto gone = bus.subscribe();
    EXPECT_EQ(bus.subscriber_count(), 2u);
  }
  EXPECT_EQ(bus.subscriber_count(), 1u);
}

TEST(EventStream, ASubscriberMoreThan1024BehindLearnsItLagged) {
  EventStream bus;
  auto slow = bus.subscribe();
  auto keeping_up = bus.subscribe();
  std::vector<ClipId> ids;
  for (std::size_t i = 0; i < kEventCapacity; ++i) {
    ids.push_back(ClipId::generate());
    bus.publish(open_clip(ids.back()));
    ASSERT_TRUE(keeping_up.try_next().has_value());
  }
  // Exactly the capacity behind: nothing lost yet.
  auto first = slow.try_next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(clip_of(*first), ids[0]);

  // `slow` has read one event, so capacity - 1 are unread. Three more make capacity + 2, which
  // pushes out the oldest two, ids[1] and ids[2]: the lag is 2 and reading resumes at ids[3].
  for (int i = 0; i < 3; ++i) {
    ids.push_back(ClipId::generate());
    bus.publish(open_clip(ids.back()));
  }
  auto lag = slow.try_next();
  ASSERT_FALSE(lag.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(lag.error()));
  EXPECT_EQ(std::get<Lagged>(lag.error()).n, 2u);
  auto resumed = slow.try_next();
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(clip_of(*resumed), ids[3]);
  EXPECT_EQ(kFellBehindText, "client fell behind the event stream; reconnect");
}

TEST(EventStream, AWaitingSubscriberWakesForTheNextEventAndSeesTheEndOfTheBus) {
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  ClipId id = ClipId::generate();
  // Held in an optional so that the bus can be destroyed while the subscription lives on in the
  // task.
  std::optional<EventStream> bus(std::in_place);
  auto sub = bus->subscribe();
  // The subscription is passed as a parameter, not captured: the coroutine keeps its parameters,
  // while the lambda itself is gone at the end of this statement.
  auto got = rt.spawn([](EventSubscription s) -> ovist_runtime::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto e = co_await s.next();
      if (e) {
        out.push_back(clip_of(*e).to_string());
      } else {
        out.push_back(std::holds_alternative<Closed>(e.error()) ? "closed" : "lagged");
        co_return out;
      }
    }
  }(std::move(sub)));
  // The bus ends right after publishing, whether or not the task has read yet, so the event must
  // still come out before `Closed`.
  bus->publish(open_clip(id));
  bus.reset();
  auto seen = rt.block_on(got.join());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (std::vector<std::string>{id.to_string(), "closed"}));
}

}  // namespace
}  // namespace ovist_recorder::events
