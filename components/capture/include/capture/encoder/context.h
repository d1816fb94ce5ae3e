// The capture component's context: made once when the media framework starts, shared by the
// media backend for the life of the process, and the one owner of the encoders found on this
// PC. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/encoder/discovery.h"
#include "capture/error.h"

namespace ovist_capture {

// The media framework's version, "{major}.{minor}.{micro}".
std::string media_framework_version();

}  // namespace ovist_capture

namespace ovist_capture::encoder {

class CaptureContext {
 public:
  // Initialises the media framework; `Init` with its text when it cannot start. Nothing is
  // probed yet.
  static CaptureResult<std::shared_ptr<CaptureContext>> create(bool no_hardware);

  // A context over the given probes (the framework already initialised).
  CaptureContext(bool no_hardware, EncoderProbes probes);
  CaptureContext(const CaptureContext&) = delete;
  CaptureContext& operator=(const CaptureContext&) = delete;

  // True when hardware encoders are switched off.
  bool no_hardware() const { return no_hardware_; }

  // The kept encoders. The first call runs discovery (blocking, possibly for many seconds);
  // concurrent callers wait for it; later calls probe nothing.
  const std::vector<EncoderCandidate>& candidates() const;

 private:
  bool no_hardware_;
  EncoderProbes probes_;
  mutable std::once_flag once_;
  mutable std::vector<EncoderCandidate> candidates_;
};

}  // namespace ovist_capture::encoder
