// The screen cast's frames as they leave pipewiresrc. Each is copied out of PipeWire's memory,
// which goes with the stream (its producer or PipeWire gone, a new size negotiated) while the
// graph still holds frames it sends on at the end of stream. And a screen that changes size is
// followed: PipeWire renegotiates the stream with the portal's backend, but the source (PipeWire
// 0.3.65's pipewiresrc) keeps announcing the old caps while its frames come at the new size.
// A frame whose size isn't the one its caps give is dropped and the source is asked to negotiate
// again, which announces the new size as new caps; the resize follower (resize.h) does the rest.
// The screen cast source (surface.h) attaches it; its probe runs on the source's streaming thread.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace ovist_capture::pipeline {

// What to do with one frame of `size` bytes. Plain; one streaming thread calls it.
class FrameSizeCheck {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a renegotiation may take to bring caps that fit the frames; after that a frame size
  // that still differs is taken as it comes (a producer that pads its rows), as before.
  static constexpr std::chrono::milliseconds kSettleLimit{2000};

  enum class Verdict {
    pass,
    drop,            // of another size; a renegotiation is already asked for
    drop_and_renegotiate,
  };

  // The caps' frame size in bytes; none: unknown (every frame passes).
  void caps(std::optional<std::size_t> expected);
  Verdict frame(std::size_t size, Clock::time_point now);

 private:
  std::optional<std::size_t> expected_;
  std::optional<std::size_t> asked_for_;  // the frame size a pending renegotiation was asked for
  Clock::time_point asked_at_{};
  std::optional<std::size_t> taken_as_is_;  // a size a renegotiation didn't change
};

// Attaches the copy and the size check to `source`'s "src" pad.
void follow_portal_frames(GstElement* source);

}  // namespace ovist_capture::pipeline
