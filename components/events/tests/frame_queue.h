// Test frames: a queue-backed frame provider that a test pushes frames into, standing in for the
// capture's frame tap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <string>

#include "events/sources/vision/frame_provider.h"
#include "events/vision/frame.h"

namespace ovist_events::sources {

// Frames pushed from any thread, handed out in order. When full, the oldest waiting frame is
// dropped, so a slow reader sees the latest pictures. A frame whose buffer does not hold
// width × height BGRA pixels is refused when it is taken.
class FrameQueue : public FrameProvider {
 public:
  explicit FrameQueue(std::size_t capacity = 2) : capacity_(capacity == 0 ? 1 : capacity) {}

  void push(vision::Frame frame);
  // After the waiting frames, the reader sees the end.
  void close();
  std::size_t dropped() const;

  std::expected<NextFrame, std::string> next_frame(std::chrono::milliseconds wait) override;

 private:
  const std::size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable ready_;
  std::deque<vision::Frame> frames_;  // m_
  bool closed_ = false;               // m_
  std::size_t dropped_ = 0;           // m_
};

inline void FrameQueue::push(vision::Frame frame) {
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

inline void FrameQueue::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  ready_.notify_all();
}

inline std::size_t FrameQueue::dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

inline std::expected<NextFrame, std::string> FrameQueue::next_frame(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  if (!ready_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); })) return NextFrame{NoFrameYet{}};
  if (frames_.empty()) return NextFrame{FramesEnded{}};
  vision::Frame frame = std::move(frames_.front());
  frames_.pop_front();
  lock.unlock();
  const std::size_t bytes = frame.pixels ? frame.pixels->size() : 0;
  if (auto ok = vision::check_frame(bytes, frame.width, frame.height); !ok) return std::unexpected(std::move(ok.error()));
  return NextFrame{std::move(frame)};
}

}  // namespace ovist_events::sources
