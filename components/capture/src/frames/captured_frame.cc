// The one-frame slot between the frame tap's sink thread and its consumer.
#include "capture/frames/captured_frame.h"

namespace ovist_capture::frames {

// Hands frames from one thread to another through a shared slot that holds at most one. try_send
// refuses a frame while the slot is full or the receiver is gone, so the sender doesn't wait for a
// slow consumer. Each end sets its flag in the slot when destroyed.
std::pair<FrameSender, FrameReceiver> FrameChannel::make() {
  auto slot = std::make_shared<detail::FrameSlot>();
  return {FrameSender(slot), FrameReceiver(slot)};
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& o) noexcept {
  if (this != &o) {
    // Moving into a local runs the destructor on the old slot, which marks it as abandoned;
    // overwriting the pointer would skip that.
    FrameReceiver old(std::move(*this));
    slot_ = std::move(o.slot_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() {
  if (!slot_) return;
  // Declared before the lock, so the pixels are freed after the mutex is released.
  std::optional<CapturedFrame> dropped;
  std::lock_guard lock(slot_->m);
  slot_->receiver_gone = true;
  dropped.swap(slot_->frame);
}

std::expected<CapturedFrame, RecvError> FrameReceiver::recv_for(std::chrono::nanoseconds limit) {
  std::unique_lock lock(slot_->m);
  slot_->cv.wait_for(lock, limit, [&] { return slot_->frame.has_value() || slot_->sender_gone; });
  // Checked before `sender_gone`, so a last frame is still delivered.
  if (slot_->frame) {
    CapturedFrame out = std::move(*slot_->frame);
    slot_->frame.reset();
    return out;
  }
  return std::unexpected(slot_->sender_gone ? RecvError::closed : RecvError::timeout);
}

FrameSender& FrameSender::operator=(FrameSender&& o) noexcept {
  if (this != &o) {
    FrameSender old(std::move(*this));
    slot_ = std::move(o.slot_);
  }
  return *this;
}

FrameSender::~FrameSender() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->m);
    slot_->sender_gone = true;
  }
  slot_->cv.notify_all();
}

bool FrameSender::try_send(CapturedFrame frame) {
  {
    std::lock_guard lock(slot_->m);
    if (slot_->receiver_gone || slot_->frame) return false;
    slot_->frame = std::move(frame);
  }
  slot_->cv.notify_all();
  return true;
}

}  // namespace ovist_capture::frames
