// The audio test: a few seconds of one track, or the mix of all, recorded through the capture's
// track chains and AAC encoding into an MP4 file the user plays back. Runs on one blocking
// worker thread for the whole test; the caller may cancel it from any thread.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "capture/audio/track.h"
#include "capture/error.h"
#include "capture/levels/level.h"

namespace ovist_capture::preview {

struct AudioTestRequest {
  std::vector<audio::CaptureAudioTrack> tracks;  // one, or every track for the mix
  std::filesystem::path path;                    // the MP4 file to write
  std::chrono::nanoseconds length{0};            // counted from the first encoded audio
  levels::LevelCallback on_level;                // optional; called on the recording thread
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The file is whole; `duration` is the span of the encoded audio.
struct AudioTestFinished {
  std::chrono::nanoseconds duration{0};
  bool operator==(const AudioTestFinished&) const = default;
};
// The cancel flag ended it; the file is gone.
struct AudioTestStopped {
  bool operator==(const AudioTestStopped&) const = default;
};
using AudioTestOutcome = std::variant<AudioTestFinished, AudioTestStopped>;

inline constexpr std::chrono::seconds kFirstAudioLimit{5};
inline constexpr std::chrono::seconds kFinaliseLimit{5};

// Records until `length` of audio has been encoded, then finalises the file. On an error after
// the file sink exists, and when stopped, the file is removed.
CaptureResult<AudioTestOutcome> record_audio_test(const AudioTestRequest& request, const CancelFlag& cancel);

// The seam where tests reach the built graph: called with the pipeline before it plays.
using GraphHook = std::function<void(GstElement* pipeline)>;
CaptureResult<AudioTestOutcome> record_audio_test(const AudioTestRequest& request, const CancelFlag& cancel,
                                                  const GraphHook& before_play);

// Removes the file; a missing file is no failure, any other failure is logged.
void remove_test_file(const std::filesystem::path& path);

}  // namespace ovist_capture::preview
