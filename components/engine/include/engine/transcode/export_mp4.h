// Encoding an export plan to MP4: the first working encoder of the codec, one decode, scale,
// encode and mux pipeline per source file with the selected audio tracks mixed into one stereo
// 48 kHz AAC track, and the encoded pieces joined by stream copy. Blocks on the caller's thread.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/transcode/decode.h"
#include "engine/transcode/export.h"

namespace ovist_engine::transcode::exports {

// The encoders an export may use for a codec, in probing order.
std::span<const EncoderCandidate> export_encoders(VideoCodec codec);
// "H.264", "HEVC", "AV1".
std::string_view export_codec_name(VideoCodec codec);

// The first of `candidates` that passes the encoder probe (or `works`), or `NoEncoder` naming the
// codec.
EngineResult<EncoderCandidate> choose_encoder(VideoCodec codec, std::span<const EncoderCandidate> candidates);
EngineResult<EncoderCandidate> choose_encoder(VideoCodec codec, std::span<const EncoderCandidate> candidates,
                                              const std::function<bool(const EncoderCandidate&)>& works);

// Encodes the plan into `output`, through "<output>.part"; the progress replaces the plan's.
EngineResult<ExportOutput> encode_mp4(const ExportPlan& plan, const ExportVideoSettings& settings,
                                      std::uint32_t audio_kbps, const std::filesystem::path& output,
                                      const cut::Progress& progress);

// The same, leaving the result at `part` (temporary names follow `output`); the duration.
EngineResult<MediaTime> encode_mp4_into(const ExportPlan& plan, const ExportVideoSettings& settings,
                                        std::uint32_t audio_kbps, const std::filesystem::path& output,
                                        const std::filesystem::path& part, const cut::Progress& progress);

struct AudioPlan {
  std::vector<SelectedTrack> mixes;
  std::uint32_t kbps = 0;  // 0: no audio track in the output
};

// One attempt with one decoder: source (only `window` of it, when given) → `output` (an MP4 with
// the index in front). "the encoder returned no frame" when not one frame reached the muxer.
EngineResult<void> mp4_pipeline(const std::filesystem::path& source, const decode::DecoderCandidate& decoder,
                                const ExportVideoSettings& settings, const EncoderCandidate& encoder,
                                const AudioPlan& audio, const std::filesystem::path& output, MediaTime expected,
                                const cut::Progress& progress, const cut::CancelFlag& cancel,
                                std::optional<decode::Window> window = std::nullopt);

// The track ids of the source's audio tracks, in file order.
EngineResult<std::vector<std::uint32_t>> source_audio_track_ids(const std::filesystem::path& source);

// What the audio handler of one pipeline needs, for the pipeline's life.
struct AudioBranch {
  std::vector<std::uint32_t> track_ids;
  std::vector<SelectedTrack> mixes;
  GstElement* mixer = nullptr;  // in the pipeline
  std::uint32_t seen = 0;       // audio streams so far
};

// The index of an audio stream: the position of the track id at the end of its stream id
// ("…/002"), or else the count of streams seen before it.
std::uint32_t audio_stream_index(const AudioBranch& branch, const char* stream_id);

// Converts, treats and feeds one decoded audio stream into the mixer.
EngineResult<void> link_audio_pad(AudioBranch& branch, GstElement* pipeline, GstPad* demuxer_pad, GstPad* decoded);

}  // namespace ovist_engine::transcode::exports
