// The audio meter: the configured tracks run into fakesinks only to be measured, with the bus
// thread "audio-meter-bus" handing each level reading to the level callback. Also the two
// graph steps the audio test shares: opening track chains in a new pipeline and starting them.
// Opened and closed on the blocking worker pool; volumes may change from any thread.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/audio/router.h"
#include "capture/audio/track.h"
#include "capture/audio/track_chain.h"
#include "capture/error.h"
#include "capture/levels/level.h"

namespace ovist_capture::levels {

// A new pipeline on the system clock with one chain per track, in track order.
struct OpenedTracks {
  audio::ElementRef pipeline;
  std::vector<audio::TrackChain> chains;  // tails owned by the pipeline
};

// "no audio track to open" for an empty list; else the first chain's failure.
CaptureResult<OpenedTracks> open_tracks(const char* pipeline_name, const std::vector<audio::CaptureAudioTrack>& tracks);

// Attaches every track's streams, plays the pipeline and starts the audio router (only when a
// track follows programs). A pipeline that refuses to play is set to NULL.
CaptureResult<std::optional<audio::AudioRouter>> start_tracks(GstElement* pipeline,
                                                              std::vector<audio::TrackChain> chains);

// An open meter; dropping it stops the router, ends the bus thread, then sets the pipeline to
// NULL, so no level callback runs after the destructor returns.
class AudioMeter {
 public:
  AudioMeter(const AudioMeter&) = delete;
  AudioMeter& operator=(const AudioMeter&) = delete;
  ~AudioMeter();

  // Sets the live gain of track `index` (clamped to 0..2, not finite: 1); false when the meter
  // has no such track.
  bool set_track_volume(std::uint64_t index, float gain);

  GstElement* pipeline() const { return pipeline_.get(); }

 private:
  friend CaptureResult<std::unique_ptr<AudioMeter>> open_meter(const std::vector<audio::CaptureAudioTrack>& tracks,
                                                               LevelCallback on_level);
  AudioMeter() = default;
  std::optional<audio::AudioRouter> router_;
  audio::ElementRef pipeline_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread bus_thread_;
  bool started_ = false;
};

CaptureResult<std::unique_ptr<AudioMeter>> open_meter(const std::vector<audio::CaptureAudioTrack>& tracks,
                                                      LevelCallback on_level);

// `Pipeline` from an error or warning message: the poster's path, the text and the debug text.
CaptureError message_error(GstMessage* message);

}  // namespace ovist_capture::levels
