// What the two derivative decoders share: the file's first video track without decoding and the
// time limit of one decode. The decoders are the frame decoder (frame_decoder.h: RGB pictures at
// wanted times) and the audio-peak decoder (peak_decoder.h: AAC tracks reduced to peaks); the
// derivative entry points (run.h) call them on a blocking worker.
#pragma once

#include <chrono>
#include <filesystem>

#include "engine/cut.h"
#include "engine/errors.h"
#include "engine/transcode/decode.h"

namespace ovist_engine::derivatives::decode {

using transcode::EngineError;
using transcode::decode::VideoSummary;
template <class T>
using EngineResult = std::expected<T, EngineError>;

// The file's first video track without decoding (the transcoder's reading of it).
EngineResult<VideoSummary> codec_of(const std::filesystem::path& path);

// Time limit of one decode: max(120 s, 2 s a second of source).
std::chrono::nanoseconds decode_limit(MediaTime source_duration);

}  // namespace ovist_engine::derivatives::decode
