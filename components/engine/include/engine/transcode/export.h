// Exports: an export job (one clip's ranges, or a sequence of pieces from several files) becomes
// one plan, and the preset driver turns the plan into one finished file: a stream copy or an
// MP4 encode (full quality, vertical, the size-fitting Discord loop) or an animated GIF. Every
// call blocks on the caller's thread until the file is finished, failed or cancelled; no
// temporary file outlives the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/mp4/read.h"
#include "runtime/files/file_ops.h"
#include "engine/transcode/mute.h"
#include "engine/transcode/pipeline.h"
#include "engine/transcode/video_encoder.h"
#include "protocol/jobs/export_preset.h"

namespace ovist_engine::transcode::exports {

using mute::MediaRange;
using mute::SelectedTrack;
using ovist_protocol::jobs::ExportPreset;

// The reference video of an export.
struct ExportSourceInfo {
  double fps = 30.0;
  MediaTime duration{0};  // latest presentation end of any sample of any track
  std::uint64_t audio_tracks = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t kbps = 0;  // video bit rate
  std::optional<VideoCodec> codec;  // none for an unknown sample entry
  bool operator==(const ExportSourceInfo&) const = default;
};

// One piece: a range of a source file, with the mixes' mutes in the piece's own time.
struct PiecePlan {
  std::vector<SelectedTrack> mixes;
  std::filesystem::path source;
  MediaRange range;
};

struct ExportPlan {
  std::vector<PiecePlan> pieces;
  ExportSourceInfo source;
  cut::Progress progress;
  cut::CancelFlag cancel;
  bool whole = false;  // exactly one untouched file from its start to its end
  // The calls that write, sync and name the output and remove the files of the way there (the
  // real ones when none).
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

struct Crop {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool operator==(const Crop&) const = default;
};

// The video parameters of one MP4 encode.
struct ExportVideoSettings {
  std::optional<Crop> crop;
  EncoderSettings rate;
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  std::uint32_t fps = 1;
  VideoCodec codec = VideoCodec::h264;
};

struct ExportOutput {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  MediaTime duration{0};
};

// One piece of a sequence export; no range means the whole file.
struct SequencePiece {
  std::filesystem::path source;
  std::optional<MediaRange> range;
  std::vector<SelectedTrack> mixes;
};

struct ResolvedRanges {
  std::vector<MediaRange> ranges;
  bool whole = false;
};

// Paths removed (failures ignored) when the list goes, whatever the outcome, through `ops` (the
// real operations without one).
class TempFiles {
 public:
  explicit TempFiles(ovist_runtime::files::FileOps* ops = nullptr) : ops_(ops) {}
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles();
  // The path, as a copy: later additions move the list.
  std::filesystem::path add(std::filesystem::path path);

 private:
  ovist_runtime::files::FileOps* ops_;
  std::vector<std::filesystem::path> paths_;
};

// Limit on how long any export pipeline may stand still.
inline constexpr std::chrono::seconds kExportStallLimit{120};

EngineResult<ExportOutput> export_clip(const std::filesystem::path& source, std::span<const MediaRange> ranges,
                                       const ExportPreset& preset, std::span<const SelectedTrack> mixes,
                                       const std::filesystem::path& output, const cut::Progress& progress,
                                       const cut::CancelFlag& cancel,
                                       std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

EngineResult<ExportOutput> export_sequence(std::span<const SequencePiece> pieces, const ExportPreset& preset,
                                           const std::filesystem::path& output, const cut::Progress& progress,
                                           const cut::CancelFlag& cancel,
                                           std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

EngineResult<ExportOutput> render_preset(const ExportPlan& plan, const ExportPreset& preset,
                                         const std::filesystem::path& output);

// `NoVideo` without a video track.
EngineResult<ExportSourceInfo> probe_source(std::span<const mp4::Track> tracks);

// Ranges clipped to [0, duration]; none means the whole file. "source is empty", "export
// ranges are outside the clip".
EngineResult<ResolvedRanges> resolve_ranges(std::span<const MediaRange> ranges, MediaTime duration);

// The mutes of each track cut to `window` and rebased to its start; empty ones dropped.
std::vector<SelectedTrack> clip_ranges(std::span<const SelectedTrack> mixes, const MediaRange& window);
// Ranges cut to [0, limit]; empty ones dropped.
std::vector<MediaRange> bound_ranges(std::span<const MediaRange> ranges, MediaTime limit);

// The output's folder and file name with `suffix` appended ("clip.mp4" → "clip.mp4.part").
std::filesystem::path sibling_path(const std::filesystem::path& output, std::string_view suffix);

// Syncs `temporary`, renames it over `output` and syncs the folder, through `ops` (the real calls
// when none), each step only once the one before is on the disk; its size and the given duration.
EngineResult<ExportOutput> finish_output(const std::filesystem::path& temporary, const std::filesystem::path& output,
                                         MediaTime duration, ovist_runtime::files::FileOps* ops = nullptr);

// The settings each preset encodes with (pure).
std::uint32_t even_size(std::uint64_t value);
std::uint32_t rounded_fps(double fps);
ExportVideoSettings full_quality_settings(const ExportSourceInfo& source, VideoCodec codec);
ExportVideoSettings vertical_settings(const ExportSourceInfo& source);

struct DiscordBudget {
  std::uint64_t target_bytes = 0;
  std::uint32_t audio_kbps = 0;
  std::uint32_t video_kbps = 0;  // of the first attempt
};
DiscordBudget discord_budget(MediaTime total, std::uint32_t max_megabytes, bool has_audio);
// The settings of one attempt at `video_kbps` (at least 150).
ExportVideoSettings discord_settings(const ExportSourceInfo& source, std::uint32_t video_kbps);
// The next attempt's rate after one of `size` bytes.
std::uint32_t discord_retry_kbps(std::uint32_t video_kbps, std::uint64_t target_bytes, std::uint64_t size);

struct GifShape {
  std::uint32_t width = 16;
  std::uint32_t height = 2;
  std::uint32_t fps = 1;
  bool operator==(const GifShape&) const = default;
};
GifShape gif_shape(const ExportSourceInfo& source, std::uint32_t fps, std::uint32_t width);

}  // namespace ovist_engine::transcode::exports
