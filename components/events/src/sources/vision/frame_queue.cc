/*
 * Hands captured frames from a producer to a waiting consumer through a bounded queue that
 * discards the oldest frame when full, so a slow consumer sees recent pictures. One mutex guards
 * the frames, the drop count and the closed flag.
 */
#include "events/sources/vision/frame_provider.h"

namespace ovist_events::sources {

void FrameQueue::push(vision::Frame frame) {
  {
    std::lock_guard lock(m_);
    if (closed_) return;
    if (frames_.size() >= capacity_) {
      frames_.pop_front();
      ++dropped_;
    }
    frames_.push_back(std::move(frame));
  }
  ready_.notify_one();
}

void FrameQueue::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t FrameQueue::dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

std::expected<NextFrame, std::string> FrameQueue::next_frame(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  if (!ready_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); })) return NextFrame{NoFrameYet{}};
  // Reached with an empty queue only after closing, so frames queued before the close are still
  // delivered first.
  if (frames_.empty()) return NextFrame{FramesEnded{}};
  vision::Frame frame = std::move(frames_.front());
  frames_.pop_front();
  lock.unlock();
  // Missing pixels count as 0 bytes for the size check, which runs after unlocking so that the
  // producer is not held up.
  const std::size_t bytes = frame.pixels ? frame.pixels->size() : 0;
  if (auto ok = vision::check_frame(bytes, frame.width, frame.height); !ok) return std::unexpected(std::move(ok.error()));
  return NextFrame{std::move(frame)};
}

}  // namespace ovist_events::sources
