/*
 * Passes messages from several threads to one receiver through a queue guarded by a mutex and a
 * condition variable. Each live sender is counted, and when the last one goes the receiver still
 * gets what is queued before it is told Closed. Once the receiver is gone, send returns false and
 * queues nothing.
 */
#include "input/input_channel.h"

namespace ovist_input {

InputSender::InputSender(std::shared_ptr<detail::InputChannelState> st) : st_(std::move(st)) {
  std::lock_guard lk(st_->m);
  ++st_->senders;
}

InputSender::InputSender(const InputSender& o) : st_(o.st_) {
  if (!st_) return;
  std::lock_guard lk(st_->m);
  ++st_->senders;
}

InputSender::~InputSender() {
  if (!st_) return;
  std::lock_guard lk(st_->m);
  if (--st_->senders == 0) st_->cv.notify_all();
}

bool InputSender::send(InputMessage message) const {
  if (!st_) return false;
  std::lock_guard lk(st_->m);
  if (st_->receiver_gone) return false;
  st_->queue.push_back(std::move(message));
  st_->cv.notify_all();
  return true;
}

InputReceiver::~InputReceiver() {
  if (!st_) return;
  // Declared before the lock so that it is destroyed after the unlock: the leftover messages are
  // freed without holding the mutex.
  std::deque<InputMessage> dropped;
  std::lock_guard lk(st_->m);
  st_->receiver_gone = true;
  dropped.swap(st_->queue);
}

std::variant<InputMessage, InputReceiver::Timeout, InputReceiver::Closed> InputReceiver::recv(
    std::optional<Instant> deadline) {
  std::unique_lock lk(st_->m);
  const auto ready = [&] { return !st_->queue.empty() || st_->senders == 0; };
  if (deadline) {
    if (!st_->cv.wait_until(lk, *deadline, ready)) return Timeout{};
  } else {
    st_->cv.wait(lk, ready);
  }
  // The wait ended with nothing queued, so no senders are left.
  if (st_->queue.empty()) return Closed{};
  InputMessage m = std::move(st_->queue.front());
  st_->queue.pop_front();
  return m;
}

std::pair<InputSender, InputReceiver> input_channel() {
  auto st = std::make_shared<detail::InputChannelState>();
  return {InputSender(st), InputReceiver(st)};
}

}  // namespace ovist_input
