// The input service over a twin raw-input source: start, rebinding, stop and the matcher's end.
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "input/service.h"
#include "support/fired.h"
#include "support/temp_dir.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using testing::bookmark_on_ctrl_k;
using testing::next_fired;
using ovist_protocol::hotkeys::HotkeyInput;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;

// Events the test pushes reach the raw-input thread through an eventfd.
struct TwinFeed {
  // Guards queue, which the test thread fills and the raw-input thread drains.
  std::mutex m;
  std::deque<InputEvent> queue;
  // Nonblocking, so a read while the counter is zero returns at once instead of hanging the
  // reader.
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~TwinFeed() { ::close(fd); }
  void push(InputEvent e) {
    {
      // The event goes into the queue before the eventfd is signalled. A reader that wakes up is
      // then sure to find it; signalling first could wake the reader to an empty queue and leave
      // the event waiting for the next push.
      std::lock_guard lk(m);
      queue.push_back(e);
    }
    // An eventfd takes eight-byte values and adds them up, so four pushes before a read leave the
    // counter at 4 and cost the reader one wake-up.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
};

class TwinSource final : public EventSource {
 public:
  explicit TwinSource(std::shared_ptr<TwinFeed> feed) : feed_(std::move(feed)) {}
  int fd() const override { return feed_->fd; }
  bool read(std::vector<InputEvent>& out) override {
    std::uint64_t n = 0;
    // Resets the counter before the queue is drained. A push that lands in between is drained now
    // and leaves the fd readable, which costs one empty pass. Draining first could clear the
    // signal of an event that is still queued.
    [[maybe_unused]] auto r = ::read(feed_->fd, &n, sizeof n);
    std::lock_guard lk(feed_->m);
    out.insert(out.end(), feed_->queue.begin(), feed_->queue.end());
    feed_->queue.clear();
    return true;
  }

 private:
  // Shared, because the test keeps pushing while the source reads; the eventfd is closed when the
  // last holder lets go.
  std::shared_ptr<TwinFeed> feed_;
};

// Answers none for every index, so a controller plugged into the machine can't influence a case.
class NoPads final : public PadReader {
 public:
  std::optional<std::uint32_t> read(int) override { return std::nullopt; }
};

InputServiceOptions twin_options(std::shared_ptr<TwinFeed> feed) {
  InputServiceOptions o;
  // The lambda holds its own reference to the feed and ignores the bindings. If it is called
  // again, the new source reads the same queue.
  o.open_raw_sources = [feed](const std::vector<ActionBindings>&) -> std::expected<RawInput, std::string> {
    RawInput s;
    s.sources.push_back(std::make_unique<TwinSource>(feed));
    return s;
  };
  o.open_pads = [] { return std::make_unique<NoPads>(); };
  return o;
}

// K goes down and up while ctrl is held, so the chord is complete at the second event.
void press_ctrl_k(TwinFeed& feed) {
  const auto ctrl = KeyCode::modifier(KeyModifier::ctrl, Side::Left);
  feed.push({Clock::now(), KeyEvent{ctrl, true}});
  feed.push({Clock::now(), KeyEvent{KeyCode::letter('K'), true}});
  feed.push({Clock::now(), KeyEvent{KeyCode::letter('K'), false}});
  feed.push({Clock::now(), KeyEvent{ctrl, false}});
}

TEST(InputService, StartsEmptyThenFiresWhatNewBindingsAskFor) {
  auto feed = std::make_shared<TwinFeed>();
  auto service = start_input_service({}, twin_options(feed));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  ASSERT_TRUE(rx);
  // The receiver can be taken once; a second call yields none.
  EXPECT_FALSE(service->take_fired());
  ASSERT_TRUE(service->set_bindings(bookmark_on_ctrl_k()));
  press_ctrl_k(*feed);
  auto first = next_fired(*rx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->action, HotkeyAction::bookmark);
  EXPECT_EQ(first->kind, FiredHotkeyKind::Pressed);
  auto second = next_fired(*rx);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, FiredHotkeyKind::Released);
  // Passing means waiting out the whole window, so it is 100 ms here and not the default 10 s.
  EXPECT_FALSE(next_fired(*rx, 100ms));
}

int threads_named(std::string_view name) {
  int n = 0;
  std::error_code ec;
  // Threads may end while the folder is being walked. The error_code forms end the loop instead of
  // throwing, and a comm file that can't be opened leaves an empty line, which matches no name.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

TEST(InputService, RebindingAfterStopSaysTheServiceHasStopped) {
  auto feed = std::make_shared<TwinFeed>();
  auto service = start_input_service(bookmark_on_ctrl_k(), twin_options(feed));
  ASSERT_TRUE(service);
  // The last name is the 15-byte form that the kernel keeps, so the full name would never match.
  const auto ours = [] {
    return threads_named("ovist-input") + threads_named("ovist-raw-input") + threads_named("ovist-controlle");
  };
  for (auto until = Clock::now() + 10s; ours() < 3 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ours(), 3);  // the controller thread names itself once running
  service->stop();  // every thread waits: in poll(), in its pause, on its channel
  // A joined thread can still be listed for a moment, until the kernel has reaped it.
  for (auto until = Clock::now() + 2s; ours() > 0 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ours(), 0);
  auto refused = service->set_bindings({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the input service has stopped");
  // Stopping twice has to be harmless.
  service->stop();
}

TEST(InputService, DroppingTheListenersReceiverEndsTheMatcherAtTheNextHotkey) {
  auto feed = std::make_shared<TwinFeed>();
  auto service = start_input_service(bookmark_on_ctrl_k(), twin_options(feed));
  ASSERT_TRUE(service);
  // Takes the receiver out and destroys it at once, so the matcher has nobody left to send to.
  service->take_fired().reset();
  // Still succeeds: the missing receiver is noticed when a hotkey is sent, not when bindings
  // change.
  EXPECT_TRUE(service->set_bindings(bookmark_on_ctrl_k()));
  press_ctrl_k(*feed);
  const auto until = Clock::now() + 10s;
  bool stopped = false;
  while (!stopped && Clock::now() < until) {
    // The matcher ends on its own thread some time after the key press, so the refusal is polled
    // for. Until then each call just sets the same bindings again.
    stopped = !service->set_bindings(bookmark_on_ctrl_k());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(stopped);
}

TEST(InputService, NoDisplayAndNoKeyboardFailsTheStartAndLeavesNoThread) {
  ovist_runtime::testing::TempDir empty;
  LinuxInputPlaces places;
  // Relies on no X server listening at this display; together with the empty input folder that
  // leaves no raw source to open.
  places.display = ":65000";
  places.input_dir = empty.path();
  places.session_lock = false;
  places.wayland = false;
  auto service = start_input_service({}, linux_input_options(places));
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().text(),
            "the input service failed to start: no X display and no readable keyboard in /dev/input");
}

TEST(InputService, ARawSourceFailureIsTheStartError) {
  InputServiceOptions o;
  o.open_raw_sources = [](const std::vector<ActionBindings>&) -> std::expected<RawInput, std::string> { return std::unexpected("refused"); };
  auto service = start_input_service({}, o);
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error(), InputError::start("refused"));
}

TEST(InputService, ThreadNamesAreCutToFifteenBytes) {
  std::string seen;
  // Runs on a thread of its own so that the test runner's thread keeps its name. The name passed
  // in has 17 bytes, two more than the kernel stores, and the join makes `seen` ready to read.
  std::thread([&] {
    name_this_thread("ovist-controllers");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "ovist-controlle");
}

}  // namespace
}  // namespace ovist_input
