// Decoding MP4 files through the media framework: the decoder table (hardware first, then
// software) shared by exports, thumbnails and derivatives, the codec and time span of a file's
// first video track, the retry loop that runs a job once per installed decoder until one
// succeeds, and the hand-linked front end of every decoding pipeline (file source, demuxer, and
// the routing of its streams to the video decoder, an audio branch or a discarding sink).
// Every call blocks on the caller's thread.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/transcode/pipeline.h"
#include "protocol/settings/video_codec.h"

namespace ovist_engine::transcode::decode {

using ovist_protocol::settings::VideoCodec;

// How a decoder works and where its pictures live afterwards.
enum class DecoderKind { D3D12, D3D11, Software };

// "H264", "Hevc", "Av1".
std::string_view codec_name(VideoCodec codec);
// "D3D12", "D3D11", "Software".
std::string_view kind_name(DecoderKind kind);

struct DecoderCandidate {
  const char* element = "";  // decoder factory name, static text
  VideoCodec codec = VideoCodec::h264;
  DecoderKind kind = DecoderKind::Software;
  bool operator==(const DecoderCandidate& o) const {
    return std::string_view(element) == std::string_view(o.element) && codec == o.codec && kind == o.kind;
  }
};

// Every decoder the system may try, in preference order within a codec.
std::span<const DecoderCandidate> decoder_table();

// The rows of `table` for the codec (and kind, when given) whose factory is installed, in
// table order; empty when none. Never fails.
std::vector<DecoderCandidate> decoder_candidates(std::span<const DecoderCandidate> table, VideoCodec codec,
                                                 std::optional<DecoderKind> kind = std::nullopt);
// The same over `decoder_table()`.
std::vector<DecoderCandidate> decoder_candidates(VideoCodec codec);

// "h264parse", "h265parse", "av1parse".
const char* parser_for(VideoCodec codec);

// The first video track of a file, on its own presentation timeline (microseconds).
struct VideoSummary {
  MediaTime start{0};  // earliest presentation time of any sample
  MediaTime last{0};   // latest presentation time: the last frame shown
  MediaTime end{0};    // largest presentation time plus duration
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VideoCodec codec = VideoCodec::h264;
  bool operator==(const VideoSummary&) const = default;
};

// Reads the file's boxes only. `Source` when unreadable, `NoVideo` without a video track or
// samples, `Invalid` "unsupported video codec Some(\"mp4v\")" for other sample entries.
EngineResult<VideoSummary> codec_of(const std::filesystem::path& path);

// One attempt of a job with one decoder: builds, runs and tears down its own pipeline.
using Attempt = std::function<EngineResult<void>(const std::filesystem::path&, const DecoderCandidate&)>;

// Runs `attempt` with each installed decoder of the file's codec until one succeeds. A failure
// logs "decoding failed, trying the next decoder" and tries the next; "cancelled" returns at
// once. The last failure when all fail; `MissingElement` "<codec> decoder" when none is
// installed. `table` replaces the decoder table (tests).
EngineResult<void> with_fallback(const std::filesystem::path& path, const Attempt& attempt);
EngineResult<void> with_fallback(const std::filesystem::path& path, const Attempt& attempt,
                                 std::span<const DecoderCandidate> table);

// Builds the rest of one audio stream's branch: called on the demuxer's thread with the
// pipeline, the demuxer's pad of the stream and the src pad of that stream's "avdec_aac".
using AudioHandler = std::function<EngineResult<void>(GstElement* pipeline, GstPad* demuxer_pad, GstPad* decoded)>;

// The span of a file's presentation timeline (µs, edit lists applied) that a decoding pipeline
// keeps; its start becomes time 0 downstream. The samples before it from the keyframe on are
// decoded and dropped by the decoders.
struct Window {
  MediaTime start{0};
  MediaTime end{0};
  bool operator==(const Window&) const = default;
};

// Whether the file's first video track is shown from its first sample on. A file cut exactly
// (its edit list hides the lead-in from a keyframe) is not: the demuxer does not follow such an
// edit through a group of pictures, and gives a picture or two before it ends, so what decodes
// such a file decodes a copy of it made by `copy_from_keyframe`. The summary's form holds for
// the summary of the same file.
bool shown_from_its_start(const mp4::Movie& movie);
bool shown_from_its_start(const VideoSummary& video);

// Copies the span [start, end) of the file's presentation timeline (µs) to `copy` from the
// keyframe at or before `start` on, with nothing hidden before it; the window of the copy that
// holds the span. The copy is footage, this user's alone; the caller removes it. The cut's
// failures as "cut failed", "cancelled" as itself.
EngineResult<Window> copy_from_keyframe(const std::filesystem::path& source, MediaTime start, MediaTime end,
                                        const std::filesystem::path& copy, const cut::CancelFlag& cancel);

// The demuxer's segment of one stream narrowed to `window`: what lies outside is clipped, and
// the window's start has running time 0. `segment` is in time.
GstSegment window_segment(const GstSegment& segment, const Window& window);

// Adds filesrc → qtdemux and queue → parser → decoder → capsfilter(video/x-raw) → `downstream`
// to `pipeline`. The first video stream feeds the decoder; each "audio/mpeg" stream gets an AAC
// decoder branch handed to `audio` (discarded without one); anything else is discarded.
// Failures while routing a stream become an error message on the pipeline's bus. With a window,
// every stream's segment is narrowed to it (`window_segment`): the demuxer's own edit lists are
// only trusted for small shifts, so a range that starts far after its keyframe is kept here.
EngineResult<void> decode_file(GstElement* pipeline, const std::filesystem::path& path,
                               const DecoderCandidate& candidate, GstElement* downstream,
                               std::optional<AudioHandler> audio = std::nullopt,
                               std::optional<Window> window = std::nullopt);

// The name of a pad link result: "WasLinked", "WrongHierarchy", "WrongDirection", "Noformat",
// "Nosched", "Refused" (anything below the known codes).
std::string_view link_result_name(GstPadLinkReturn result);

}  // namespace ovist_engine::transcode::decode
