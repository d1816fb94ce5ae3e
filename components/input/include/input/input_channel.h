// The matcher thread's input channel: unbounded, several senders that never wait, one receiver
// that waits with a deadline. Any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "input/matcher.h"

namespace ovist_input {

struct StopMessage {};
struct InputMessage {
  std::variant<InputEvent, std::vector<ActionBindings>, StopMessage> value;
};

namespace detail {
struct InputChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<InputMessage> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

class InputSender {
 public:
  explicit InputSender(std::shared_ptr<detail::InputChannelState> st);
  InputSender(const InputSender& o);
  InputSender(InputSender&& o) noexcept : st_(std::move(o.st_)) {}
  InputSender& operator=(const InputSender&) = delete;
  InputSender& operator=(InputSender&&) = delete;
  ~InputSender();
  // False when the receiver is gone; the message is dropped.
  bool send(InputMessage message) const;

 private:
  std::shared_ptr<detail::InputChannelState> st_;
};

class InputReceiver {
 public:
  explicit InputReceiver(std::shared_ptr<detail::InputChannelState> st) : st_(std::move(st)) {}
  InputReceiver(InputReceiver&&) noexcept = default;
  ~InputReceiver();
  struct Timeout {};
  struct Closed {};
  // The next message, waiting at most until `deadline` (none: without a limit); Closed once
  // empty with every sender gone.
  std::variant<InputMessage, Timeout, Closed> recv(std::optional<Instant> deadline);

 private:
  std::shared_ptr<detail::InputChannelState> st_;
};

std::pair<InputSender, InputReceiver> input_channel();

}  // namespace ovist_input
