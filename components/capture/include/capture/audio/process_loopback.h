// Process audio for a tree key: a thread "capture-process-loopback" records the process tree's
// sink inputs (or every other one on the default output) from PulseAudio monitor streams and
// pushes the summed audio into the stream's appsrc through its sample timeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/audio/track.h"
#include "capture/audio/track_feed.h"
#include "capture/audio/track_stream.h"
#include "capture/platform/processes.h"

namespace ovist_capture::audio {

// How long a start waits for the capture thread's report, and how long the thread may take to
// reach the server and start its streams.
inline constexpr std::chrono::milliseconds kLoopbackStartLimit{6000};
inline constexpr std::chrono::milliseconds kLoopbackOpenDeadline{5000};

// Starts the capture thread and waits for its start report; the system's message when the
// capture could not start or did not report within the limit. Dropping the capture stops it
// (within about 100 ms) and waits for its thread.
std::expected<std::unique_ptr<LoopbackCapture>, std::string> start_process_loopback(
    bool exclude, std::uint32_t pid, LoopbackFeed feed,
    const std::filesystem::path& proc_root = platform::kProcRoot);

// `start_process_loopback` as the starter the stream branches call.
LoopbackStarter process_loopback_starter(std::filesystem::path proc_root = platform::kProcRoot);

}  // namespace ovist_capture::audio
