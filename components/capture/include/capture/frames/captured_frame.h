// The frame tap's delivery: BGRA pictures in memory, handed from the tap's sink thread to one
// consumer through a slot of one frame that never makes the sender wait. The consumer may block
// with a deadline, poll, or drop its end at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ovist_capture::frames {

struct CapturedFrame {
  std::vector<std::uint8_t> pixels;  // width × 4 × height bytes, BGRA, rows top to bottom, no gap
  std::chrono::steady_clock::time_point captured_at;  // when it was copied out of the pipeline
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace detail {
struct FrameSlot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<CapturedFrame> frame;  // m
  bool sender_gone = false;            // m
  bool receiver_gone = false;          // m
};
}  // namespace detail

enum class RecvError { timeout, closed };

// The consumer's end. Move-only; one thread at a time.
class FrameReceiver {
 public:
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept;
  ~FrameReceiver();

  // The waiting frame or the next one within `limit`; `closed` once the tap is gone and nothing
  // waits.
  std::expected<CapturedFrame, RecvError> recv_for(std::chrono::nanoseconds limit);
  std::expected<CapturedFrame, RecvError> try_recv() { return recv_for(std::chrono::nanoseconds(0)); }

 private:
  friend struct FrameChannel;
  explicit FrameReceiver(std::shared_ptr<detail::FrameSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::FrameSlot> slot_;
};

// The producer's end (the sink callback). Move-only.
class FrameSender {
 public:
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) noexcept;
  ~FrameSender();
  // Hands the frame over unless one already waits or the receiver is gone; never waits.
  bool try_send(CapturedFrame frame);

 private:
  friend struct FrameChannel;
  explicit FrameSender(std::shared_ptr<detail::FrameSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::FrameSlot> slot_;
};

struct FrameChannel {
  // A channel holding at most one frame.
  static std::pair<FrameSender, FrameReceiver> make();
};

}  // namespace ovist_capture::frames
