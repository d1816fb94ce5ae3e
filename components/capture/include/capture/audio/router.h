// The audio router: keeps each track's mixer fed with the streams its source wants. The first
// attach runs on the starting thread before the pipeline plays; then, for tracks that follow
// programs (Apps, AllExcept), the thread "capture-audio-router" reads the process list once a
// second and attaches and detaches process streams as programs start and end.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "capture/audio/track.h"
#include "capture/audio/track_stream.h"
#include "capture/error.h"
#include "capture/platform/processes.h"

namespace ovist_capture::audio {

// What one pass of the router sees of the system.
struct ProcessSnapshot {
  std::vector<platform::ProcessEntry> processes;  // empty unless some track follows programs
  std::vector<std::uint32_t> session_pids;        // ascending; read only when an AllExcept track needs them
};

// Where the router reads the system, and how it starts process captures; tests replace parts.
struct RouterSystem {
  std::filesystem::path proc_root = platform::kProcRoot;
  // Processes owning an audio session in any state but expired.
  std::function<std::vector<std::uint32_t>()> session_pids;
  LoopbackStarter start_loopback;

  // PulseAudio sink inputs and monitor-stream process captures over `proc_root`.
  static RouterSystem live(std::filesystem::path proc_root = platform::kProcRoot);
};

// The processes some entry matches that have no matched ancestor, ascending.
std::vector<std::uint32_t> root_matches(const std::vector<ProcessMatch>& matches, const platform::ProcessMap& processes);

// The streams a track wants for a snapshot.
std::set<AudioStreamKey> wanted_streams(const CaptureAudioSource& source, const ProcessSnapshot& snapshot);

// One snapshot for a list of tracks: the process list when a track follows programs, the audio
// sessions when an AllExcept track has two or more root matches.
ProcessSnapshot take_snapshot(const std::vector<TrackRouterState>& tracks, const RouterSystem& system);

// One reconciliation of one track: detaches what is no longer wanted, attaches what is newly
// wanted; a failed key is not retried until it has left the wanted set.
void build_track_sources(TrackRouterState& track, GstElement* pipeline, const ProcessSnapshot& snapshot,
                         const RouterSystem& system);

// Brings every track to its wanted streams from one snapshot (before the pipeline plays).
void attach_initial(std::vector<TrackRouterState>& tracks, GstElement* pipeline,
                    const RouterSystem& system = RouterSystem::live());

class AudioRouter {
 public:
  AudioRouter(AudioRouter&&) noexcept;
  // Stops this router's thread first, then takes the other's.
  AudioRouter& operator=(AudioRouter&& other) noexcept;
  // Stops the thread if `stop` was not called.
  ~AudioRouter();

  // Stops the thread (it finishes the pass it is in) and takes the track states back; none when
  // the thread ended by a fault.
  std::optional<std::vector<TrackRouterState>> stop();

  struct Shared;

 private:
  friend CaptureResult<std::optional<AudioRouter>> start_router(std::vector<TrackRouterState>, GstElement*,
                                                                RouterSystem);
  AudioRouter(std::shared_ptr<Shared> shared, std::thread thread);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts the router thread when some track follows programs; otherwise none, and the states are
// dropped (their streams stay in the pipeline). `Build` "spawning audio router: {}" when the
// thread cannot start.
CaptureResult<std::optional<AudioRouter>> start_router(std::vector<TrackRouterState> tracks, GstElement* pipeline,
                                                       RouterSystem system = RouterSystem::live());

}  // namespace ovist_capture::audio
