// Where the vision source gets captured frames.
#pragma once

#include <chrono>
#include <expected>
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

}  // namespace ovist_events::sources
