/*
 * Takes captured frames from a channel for the event detectors, telling a closed channel, which
 * ends the stream, from a wait that merely ran out.
 */
#include "recorder/media/gst/capture.h"

namespace ovist_recorder::media {

std::expected<ovist_events::sources::NextFrame, std::string> FrameSource::next_frame(std::chrono::milliseconds wait) {
  namespace frames = ovist_capture::frames;
  namespace sources = ovist_events::sources;
  auto got = frames_.recv_for(wait);
  if (!got) {
    if (got.error() == frames::RecvError::closed) return sources::NextFrame{sources::FramesEnded{}};
    return sources::NextFrame{sources::NoFrameYet{}};
  }
  // Buffer size and dimensions must agree before the pixels are moved out; a mismatch is returned
  // as an error, not as a missing frame.
  if (auto ok = ovist_events::vision::check_frame(got->pixels.size(), got->width, got->height); !ok)
    return std::unexpected(std::move(ok.error()));
  // The tap's buffer becomes the frame's without a copy.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(got->pixels));
  return sources::NextFrame{ovist_events::vision::Frame{got->captured_at, std::move(pixels), got->width, got->height}};
}

}  // namespace ovist_recorder::media
