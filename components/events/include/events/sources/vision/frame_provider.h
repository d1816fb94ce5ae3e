// Where the vision source gets captured frames, and a queue-backed provider that the capture
// side (or a test) pushes frames into.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <variant>

#include "events/vision/frame.h"

namespace ovist_events::sources {

struct NoFrameYet {};   // nothing arrived within the wait
struct FramesEnded {};  // the capture behind the provider is gone
using NextFrame = std::variant<vision::Frame, NoFrameYet, FramesEnded>;

class FrameProvider {
 public:
  virtual ~FrameProvider() = default;
  // Waits up to `wait` for a frame; the error is the provider's failure text. Called from one
  // thread only.
  virtual std::expected<NextFrame, std::string> next_frame(std::chrono::milliseconds wait) = 0;
};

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

}  // namespace ovist_events::sources
