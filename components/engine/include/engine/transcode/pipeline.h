// How every engine pipeline is built and run: elements by factory name, framework failures as
// engine errors, running a pipeline on its bus with a cancel flag and optional limits, waiting
// for a paused pipeline, and grabbing the buffer at an application sink. Linked only into the
// late-loaded media module. Every call blocks; callers run them on the blocking pool.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "engine/cut.h"
#include "engine/errors.h"

namespace ovist_engine::transcode {

template <class T>
using EngineResult = std::expected<T, EngineError>;

// Initialises the framework once; `Init` with its text when it cannot start.
EngineResult<void> init();

// A new element of that factory (a floating reference), or `MissingElement`.
EngineResult<GstElement*> element(const char* factory);

// A file source (a floating reference) of the footage at `path`, opened by files::open_footage
// and kept open as long as the element lives: a FIFO, a device or a link to one there is `Io` on
// the path at once, and what the pipeline reads is the regular file that was judged.
EngineResult<GstElement*> footage_source(const std::filesystem::path& path);

EngineError build_error(std::string message);
// `Pipeline` with the posting object's full path, the message and the debug text.
EngineError pipeline_error(GstMessage* message);

struct RunLimits {
  // The run may take no longer than this.
  std::optional<std::chrono::nanoseconds> time_limit;
  // The position may stand still no longer than this (a hung pipeline).
  std::optional<std::chrono::nanoseconds> stall_limit;
};

// Plays the pipeline to end of stream, reporting position / expected_duration (at most 0.999)
// every 100 ms while the bus is quiet and 1.0 at the end. The pipeline is NULL on return.
EngineResult<void> run_pipeline(GstElement* pipeline, std::optional<std::chrono::nanoseconds> expected_duration,
                                const cut::Progress& progress, const cut::CancelFlag& cancel,
                                const RunLimits& limits = {});

// Waits for the pipeline to finish changing state.
EngineResult<void> wait_ready(GstElement* pipeline, std::chrono::nanoseconds limit);

// Pauses, seeks to `time` (below 0: to 0) and writes the preroll buffer of `sink` to `output`
// atomically through `files` (the plain calls when none); the byte count.
EngineResult<std::uint64_t> grab_to_file(GstElement* pipeline, MediaTime time, GstElement* sink,
                                         const std::filesystem::path& output,
                                         ovist_runtime::files::FileOps* files = nullptr);

}  // namespace ovist_engine::transcode
