// Starting, rebinding and stopping the input service, and the matcher and raw-input threads.
#include "input/service.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>

namespace ovist_input {
namespace {

// Runs until every sender is gone, a stop message arrives, or the receiver of the fired hotkeys no
// longer takes them.
void run_matcher(Matcher m, InputReceiver rx, ovist_runtime::mpsc::UnboundedSender<FiredHotkey> fired) {
  for (;;) {
    // Worked out afresh on each turn, because the last message may have moved it. Without a
    // deadline recv waits for as long as it takes.
    const auto deadline = next_deadline(m);
    auto got = rx.recv(deadline);
    std::vector<FiredHotkey> out;
    if (std::holds_alternative<InputReceiver::Timeout>(got)) {
      const Instant now = Clock::now();
      // No message came before the deadline, so time alone is what may change a binding's state.
      for (auto& e : m.entries) expire_binding(e, now, out);
    } else if (std::holds_alternative<InputReceiver::Closed>(got)) {
      return;
    } else {
      auto& message = std::get<InputMessage>(got);
      if (auto* ev = std::get_if<InputEvent>(&message.value)) {
        out = match_input_event(m, *ev);
      } else if (auto* actions = std::get_if<std::vector<ActionBindings>>(&message.value)) {
        out = rebuild_matcher(m, *actions, Clock::now());
      } else {
        // The StopMessage from Threads::stop ends up here. The queue is in order, so messages sent
        // before it have been handled.
        return;
      }
    }
    for (auto& f : out) {
      if (!fired.send(std::move(f))) return;
    }
  }
}

}  // namespace

// The latest bindings for the raw-input thread's sources: set_bindings leaves them here and
// wakes the thread, which takes only the newest. Any thread.
class RebindMailbox {
 public:
  // Non-blocking, so that the read in take returns at once when nothing was posted.
  RebindMailbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~RebindMailbox() {
    if (fd_ >= 0) ::close(fd_);
  }
  RebindMailbox(const RebindMailbox&) = delete;
  RebindMailbox& operator=(const RebindMailbox&) = delete;

  int fd() const { return fd_; }
  void post(std::vector<ActionBindings> actions) {
    {
      std::lock_guard lk(m_);
      // Replaces bindings that were not yet taken. They are stored before the write below, so a
      // thread woken by the fd finds them.
      latest_ = std::move(actions);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
  std::optional<std::vector<ActionBindings>> take() {
    std::uint64_t count = 0;
    // The counter is cleared before the bindings are taken. A post that lands in between costs one
    // extra wake that finds nothing; in the other order its wake could be wiped out and its
    // bindings left lying.
    [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    std::lock_guard lk(m_);
    auto out = std::move(latest_);
    // A moved-from optional still holds a value, so without the reset the next take would return
    // an empty list as if it were new bindings.
    latest_.reset();
    return out;
  }

 private:
  int fd_ = -1;
  std::mutex m_;
  std::optional<std::vector<ActionBindings>> latest_;
};

namespace {

// Waits in poll() on the sources, the stop signal and new bindings; an essential source ending
// ends it.
void run_raw_input(RawSources sources, const InputSender& tx, const StopSignal& stop, RebindMailbox& rebind) {
  std::vector<InputEvent> events;
  while (!stop.requested() && !sources.empty()) {
    std::vector<pollfd> fds;
    // The order matters below: 0 is the stop signal, 1 the mailbox, and source i sits at i + 2.
    fds.push_back({stop.fd(), POLLIN, 0});
    fds.push_back({rebind.fd(), POLLIN, 0});
    for (const auto& s : sources) fds.push_back({s->fd(), POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      // A signal interrupted the wait, so the list is built again and polled once more.
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    // A source that rebinds may have taken events meanwhile: every source is read after it.
    bool rebound = false;
    if (fds[1].revents) {
      if (auto actions = rebind.take()) {
        for (auto& s : sources) s->rebind(*actions);
        rebound = true;
      }
    }
    // Goes from last to first so that erasing source i shifts only sources already handled, and i
    // + 2 stays right for the rest.
    for (std::size_t i = sources.size(); i-- > 0;) {
      if (!rebound && !fds[i + 2].revents) continue;
      events.clear();
      const bool alive = sources[i]->read(events);
      // Sent before alive is looked at, so the last events of an ending source still go out.
      for (auto& e : events) tx.send(InputMessage{std::move(e)});
      if (!alive) {
        if (sources[i]->essential()) return;
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

}  // namespace

void name_this_thread(std::string_view name) {
  // Linux allows 15 bytes and a terminating zero, so "ovist-controllers" becomes
  // "ovist-controlle". The buffer starts zeroed and its last byte is never written.
  char buf[16] = {};
  std::memcpy(buf, name.data(), std::min<std::size_t>(name.size(), 15));
  (void)::pthread_setname_np(::pthread_self(), buf);
}

// The threads hold references to the stop signals and the mailbox in here. It lives behind a
// unique_ptr, so moving an InputService leaves those addresses unchanged.
struct InputService::Threads {
  std::optional<InputSender> input;
  std::thread matcher;
  std::optional<ovist_runtime::mpsc::Receiver<FiredHotkey>> fired;
  StopSignal raw_stop;
  RebindMailbox raw_rebind;
  HotkeysStatus status;
  std::thread raw;
  StopSignal pads_stop;
  std::thread pads;

  // The producers are joined first, so that their last events are queued ahead of the StopMessage,
  // and the matcher is joined last. A repeated call finds nothing joinable and no input, and does
  // nothing.
  void stop() {
    raw_stop.request();
    if (raw.joinable()) raw.join();
    pads_stop.request();
    if (pads.joinable()) pads.join();
    if (input) {
      input->send(InputMessage{StopMessage{}});
      input.reset();
    }
    if (matcher.joinable()) matcher.join();
  }
  // Covers the early returns of start_input_service too: destroying a std::thread that is still
  // joinable would end the process.
  ~Threads() { stop(); }
};

InputService::InputService(std::unique_ptr<Threads> threads) : threads_(std::move(threads)) {}
InputService::InputService(InputService&&) noexcept = default;
InputService& InputService::operator=(InputService&& o) noexcept {
  if (this != &o) {
    stop();
    threads_ = std::move(o.threads_);
  }
  return *this;
}
InputService::~InputService() { stop(); }

std::expected<void, InputError> InputService::set_bindings(std::vector<ActionBindings> actions) {
  // The matcher gets a copy, since the raw-input thread needs the same list. If the matcher can't
  // be reached, the sources are not told either.
  if (!threads_ || !threads_->input || !threads_->input->send(InputMessage{actions})) {
    return std::unexpected(InputError::stopped());
  }
  threads_->raw_rebind.post(std::move(actions));
  return {};
}

HotkeysStatus InputService::status() const { return threads_ ? threads_->status : HotkeysStatus{}; }

void InputService::stop() {
  if (threads_) threads_->stop();
}

std::optional<ovist_runtime::mpsc::Receiver<FiredHotkey>> InputService::take_fired() {
  if (!threads_ || !threads_->fired) return std::nullopt;
  auto rx = std::move(threads_->fired);
  // Makes a second call return nullopt instead of a moved-from receiver.
  threads_->fired.reset();
  return rx;
}

std::expected<InputService, InputError> start_input_service(std::vector<ActionBindings> actions,
                                                            InputServiceOptions options) {
  auto threads = std::make_unique<InputService::Threads>();
  auto [tx, rx] = input_channel();
  auto fired = ovist_runtime::mpsc::unbounded_channel<FiredHotkey>();
  Matcher m;
  m.entries = compile_bindings(actions);
  m.double_press_window = options.double_press_window;
  try {
    threads->matcher = std::thread([m = std::move(m), rx = std::move(rx), out = std::move(fired.first)]() mutable {
      name_this_thread("ovist-input");
      run_matcher(std::move(m), std::move(rx), std::move(out));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(InputError::start(e.what()));
  }
  threads->fired.emplace(std::move(fired.second));
  threads->input.emplace(tx);

  // The raw-input thread opens its sources itself and reports how that went.
  std::promise<std::expected<HotkeysStatus, std::string>> started;
  auto report = started.get_future();
  try {
    // Each thread owns its own sender, while stop and rebind are references into Threads, which
    // joins the thread before they are destroyed.
    threads->raw = std::thread([open = options.open_raw_sources, first = actions, sender = InputSender(tx),
                                &stop = threads->raw_stop, &rebind = threads->raw_rebind,
                                started = std::move(started)]() mutable {
      name_this_thread("ovist-raw-input");
      // The sources are opened on this thread. Without an opener the list is empty, so
      // run_raw_input returns at once and the start still succeeds.
      auto raw = open ? open(first) : std::expected<RawInput, std::string>(RawInput{});
      if (!raw) {
        started.set_value(std::unexpected(std::move(raw.error())));
        return;
      }
      // Reported before the loop begins, because start_input_service is blocked on the future
      // until then.
      started.set_value(raw->status);
      run_raw_input(std::move(raw->sources), sender, stop, rebind);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(InputError::start(e.what()));  // Threads tears down what runs
  }
  // Stands if the promise is destroyed without a value: get then throws future_error and the
  // assignment never happens.
  std::expected<HotkeysStatus, std::string> outcome = std::unexpected(std::string(kRawInputExited));
  try {
    outcome = report.get();
  } catch (const std::future_error&) {
  }
  // Returning destroys threads, which stops and joins the matcher that is already running.
  if (!outcome) return std::unexpected(InputError::start(std::move(outcome.error())));
  threads->status = *outcome;

  if (options.open_pads) {
    auto clock = options.clock ? options.clock : steady_controller_clock();
    try {
      threads->pads = std::thread([open = options.open_pads, clock, sender = InputSender(tx),
                                   &stop = threads->pads_stop]() {
        name_this_thread("ovist-controllers");
        auto pads = open();
        // Having no pad reader ends only this thread; the service runs on without controllers.
        if (!pads) return;
        poll_controllers(*pads, *clock, stop,
                         [&](InputEvent e) { return sender.send(InputMessage{std::move(e)}); });
      });
    } catch (const std::system_error& e) {
      return std::unexpected(InputError::start(e.what()));
    }
  }
  return InputService(std::move(threads));
}

}  // namespace ovist_input
