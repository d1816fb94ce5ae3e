// Export plans and the preset driver.
#include "engine/transcode/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/transcode/decode.h"
#include "engine/transcode/export_mp4.h"
#include "engine/transcode/gif.h"
#include "runtime/files/file_ops.h"
#include "runtime/log.h"

namespace ovist_engine::transcode::exports {

namespace {

// Turns a clip, or a sequence of pieces, into a finished file for one of the presets. Both entry
// points read each source's tracks, settle the ranges to keep and gather everything in an
// ExportPlan, which render_preset hands to a stream copy, an MP4 encode, a size-limited encode or
// a GIF run. The settings functions are plain arithmetic on the probed source and touch no file.
// The encodes started here write to a sibling file that finish_output syncs and renames, so the
// output name appears once the content is complete. TempFiles removes the working files when its
// scope ends.
constexpr const char* kLog = "ovist_engine::transcode::export";

using ovist_protocol::jobs::ExportPresetKinds;

// Truncates toward zero and saturates. The negated test also catches NaN, so a meaningless rate
// becomes 0 and the cast below never sees a value outside the range of the type.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// A rate of zero would give zero-framerate caps and a keyframe distance of zero, so the lowest
// rate is one frame a second.
std::uint32_t nonzero(std::uint32_t fps) { return fps == 0 ? 1 : fps; }

std::optional<VideoCodec> entry_codec(const mp4::Track& track) {
  // A sample entry starts with a four-byte length followed by its four-character type, so eight
  // bytes must be there before the type at offset 4 can be read.
  if (track.entries.empty() || track.entries.front().size() < 8) return std::nullopt;
  const std::string_view type(track.entries.front().data() + 4, 4);
  if (type == "avc1" || type == "avc3") return VideoCodec::h264;
  if (type == "hev1" || type == "hvc1") return VideoCodec::hevc;
  if (type == "av01") return VideoCodec::av1;
  return std::nullopt;
}

// Bitrate a codec is given relative to H.264 for the same picture. An unrecognised source codec
// counts as H.264. full_quality_settings divides by the source's factor and multiplies by the
// target's.
double factor(std::optional<VideoCodec> codec) {
  if (!codec) return 1.0;
  switch (*codec) {
    case VideoCodec::h264:
      return 1.0;
    case VideoCodec::hevc:
      return 0.65;
    case VideoCodec::av1:
      return 0.55;
  }
  return 1.0;
}

EngineError cut_error(cut::CutError error) {
  // Cancellation stays its own error kind, so that callers can tell a user's stop from a cut that
  // failed.
  if (error.is<cut::Cancelled>()) return EngineError{Cancelled{}};
  return EngineError{Cut{std::move(error)}};
}

// Sums the pieces, so overlapping or repeated ranges count as often as they are played.
MediaTime total_length(const ExportPlan& plan) {
  std::int64_t total = 0;
  for (const auto& p : plan.pieces) total += p.range.end.value - p.range.start.value;
  return MediaTime{total};
}

// Copies the samples without encoding. It reads just the first piece, so can_copy must have agreed
// beforehand that there is a single one.
EngineResult<ExportOutput> stream_copy(const ExportPlan& plan, const std::filesystem::path& output) {
  const auto& piece = plan.pieces.front();
  std::vector<cut::Source> sources{cut::Source{std::make_shared<mp4::FileSource>(piece.source), MediaTime{0}}};
  auto outcome = cut::cut_into(sources, piece.range.start, piece.range.end, cut::CutPrecision::exact, output, {},
                               plan.cancel, cut::WriteOptions{plan.files, ovist_runtime::files::kSharedFileMode});
  if (!outcome) return std::unexpected(cut_error(std::move(outcome.error())));
  // The length comes from the cut's own start and end, not from the range that was asked for.
  return ExportOutput{outcome->path, outcome->size, MediaTime{outcome->end.value - outcome->start.value}};
}

bool can_copy(const ExportPlan& plan, VideoCodec codec) {
  // A source codec that was not recognised is an empty optional, which differs from every codec
  // and so forces an encode.
  if (plan.source.codec != codec || plan.pieces.size() != 1) return false;
  // Copied samples keep the source's sound as it is, so a mix that changes the audio rules the
  // copy out.
  return std::none_of(plan.pieces.front().mixes.begin(), plan.pieces.front().mixes.end(), mute::changes_audio);
}

EngineResult<std::uint64_t> size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(EngineError{Io{path, OsError::from_errno(ec.value())}});
  return size;
}

// Encodes, measures the file and tries again at a lower bitrate, at most three times. The audio
// rate stays as budgeted; the video pays for the whole reduction. Each attempt writes over the
// same part file.
EngineResult<ExportOutput> discord(const ExportPlan& plan, std::uint32_t max_megabytes,
                                   const std::filesystem::path& output) {
  const MediaTime total = total_length(plan);
  const DiscordBudget budget = discord_budget(total, max_megabytes, plan.source.audio_tracks > 0);
  // Attempts go to the temporary file; only one that fits becomes the output.
  TempFiles temps(plan.files.get());
  const auto part = temps.add(sibling_path(output, ".part"));
  std::uint32_t kbps = budget.video_kbps;
  std::optional<std::uint64_t> last_size;
  // Below 150 kbps no attempt is made. A long clip with a small limit can start under that floor,
  // and then the loop body never runs and last_size stays empty.
  for (int attempt = 0; attempt < 3 && kbps >= 150; ++attempt) {
    // The settings are worked out afresh for each attempt, because a lower bitrate can also mean a
    // smaller picture or frame rate.
    const ExportVideoSettings settings = discord_settings(plan.source, kbps);
    auto encoded = encode_mp4_into(plan, settings, budget.audio_kbps, output, part, plan.progress);
    if (!encoded) return std::unexpected(encoded.error());
    auto size = size_of(part);
    if (!size) return std::unexpected(size.error());
    if (*size <= budget.target_bytes) return finish_output(part, output, total, plan.files.get());
    OVIST_LOG_INFO(kLog, "export over size target, retrying", {"size", *size}, {"limit_bytes", budget.target_bytes},
                   {"video_kbps", kbps});
    last_size = *size;
    kbps = discord_retry_kbps(kbps, budget.target_bytes, *size);
  }
  // Reports the size of the last attempt in megabytes, or 0 when the bitrate was too low to try at
  // all.
  return std::unexpected(EngineError{DoesNotFit{last_size ? static_cast<double>(*last_size) / 1e6 : 0.0,
                                                max_megabytes}});
}

EngineResult<ExportOutput> gif(const ExportPlan& plan, const ExportPresetKinds::Gif& preset,
                               const std::filesystem::path& output) {
  const GifShape shape = gif_shape(plan.source, preset.fps, preset.width);
  const MediaTime total = total_length(plan);
  TempFiles temps(plan.files.get());
  const auto part = temps.add(sibling_path(output, ".part"));
  // Shared by both branches: the same shape and part file, with a different source, expected
  // length and progress range.
  auto run_gif = [&](const std::filesystem::path& source, MediaTime expected, const cut::Progress& progress) {
    return decode::with_fallback(source, [&](const std::filesystem::path& path, const decode::DecoderCandidate& d) {
      return gif_pipeline(path, d, shape.width, shape.height, shape.fps, part, expected, progress, plan.cancel);
    });
  };
  // A whole source goes straight to the GIF pass. Otherwise the pieces are first encoded and
  // joined into one MP4, because the GIF pass reads a single file from end to end.
  if (plan.whole) {
    if (auto r = run_gif(plan.pieces.front().source, plan.source.duration, plan.progress); !r) {
      return std::unexpected(r.error());
    }
  } else {
    const auto intermediate = temps.add(sibling_path(output, ".src.mp4"));
    // The MP4 muxer takes no picture under 16 pixels a side, and the GIF can be smaller: the
    // intermediate is a whole multiple of the GIF's size, so that the second pass only scales
    // it down, keeping its shape.
    const std::uint32_t side = std::max<std::uint32_t>(std::min(shape.width, shape.height), 1);
    // Rounds 16 / side up. A 16 by 8 GIF has side 8, so the factor is (16 + 7) / 8 = 2 and the
    // intermediate is 32 by 16; from 16 pixels a side upward the factor is 1.
    const std::uint32_t factor = (16 + side - 1) / side;
    ExportVideoSettings settings;
    settings.width = shape.width * factor;
    settings.height = shape.height * factor;
    settings.fps = shape.fps;
    settings.codec = VideoCodec::h264;
    settings.rate = EncoderSettings{.target_kbps = 20000, .max_kbps = 30000, .gop = 2 * shape.fps,
                                    .variable_bitrate = true, .quality = true};
    const cut::Progress& outer = plan.progress;
    // Each of the two passes reports 0 to 1 and fills half of the caller's bar. The reference
    // stays valid because the plan outlives both calls.
    cut::Progress first = [&outer](float f) {
      if (outer) outer(f * 0.5F);
    };
    cut::Progress second = [&outer](float f) {
      if (outer) outer(0.5F + f * 0.5F);
    };
    // An audio rate of 0 leaves the sound out, as a GIF has none.
    if (auto r = encode_mp4(plan, settings, 0, intermediate, first); !r) return std::unexpected(r.error());
    if (auto r = run_gif(intermediate, total, second); !r) return std::unexpected(r.error());
  }
  // The GIF is read back while it still has its temporary name, so a file that fails the check
  // does not replace an existing output.
  if (auto checked = read_back_gif(part, output, shape.fps, total); !checked) return std::unexpected(checked.error());
  return finish_output(part, output, total, plan.files.get());
}

}  // namespace

// Removal is best effort. A part file that finish_output already renamed is gone by now, and that
// failed removal is ignored like the others. The file operations passed in must outlive this
// object; without them the POSIX ones are used.
TempFiles::~TempFiles() {
  ovist_runtime::files::PosixFileOps posix;
  auto& files = ops_ ? *ops_ : posix;
  for (const auto& p : paths_) (void)files.remove(p);
}

// Registers the path before the file exists, so that a step failing halfway still gets cleaned up.
// The return is a copy, so adding more paths does not invalidate it.
std::filesystem::path TempFiles::add(std::filesystem::path path) {
  paths_.push_back(std::move(path));
  return paths_.back();
}

// Rounds down to an even number, with 2 as the least: 1081 gives 1080, and 0, 1 and 3 give 2. The
// cap is the largest even 32-bit value.
std::uint32_t even_size(std::uint64_t value) {
  value &= ~std::uint64_t{1};
  if (value < 3) return 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFEULL));
}

// Takes 59.94 to 60 and 0.4 to 0; callers that need a usable rate pass the result through nonzero.
std::uint32_t rounded_fps(double fps) { return clamp_u32(std::round(fps)); }

// Derives duration, frame rate and bitrate from the sample tables, not from header durations.
// Size, codec and rates come from the first video track, while the duration covers the tracks of
// every kind.
EngineResult<ExportSourceInfo> probe_source(std::span<const mp4::Track> tracks) {
  const auto video = std::find_if(tracks.begin(), tracks.end(),
                                  [](const mp4::Track& t) { return t.header.kind == mp4::HandlerKind::Video; });
  if (video == tracks.end()) return std::unexpected(EngineError{NoVideo{}});
  ExportSourceInfo info;
  double latest = 0;
  for (const auto& track : tracks) {
    if (track.header.kind == mp4::HandlerKind::Audio) ++info.audio_tracks;
    // A timescale of 0 counts as 1, so a damaged header does not divide by zero.
    const double scale = track.header.timescale == 0 ? 1.0 : track.header.timescale;
    for (const auto& s : track.samples) {
      // Presentation end of the sample: decode time, reordering offset, its own length and the
      // shift of the edit list. Samples need not end in order, hence the running maximum.
      const double end = static_cast<double>(s.dts) + s.composition_offset + s.duration +
                         static_cast<double>(track.edit_shift);
      latest = std::max(latest, end / scale);
    }
  }
  const double us = latest * 1e6;
  // A double this large would not fit the signed 64-bit count of microseconds, so it saturates
  // before the cast.
  info.duration = MediaTime{us >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(us)};
  std::uint64_t ticks = 0;
  std::uint64_t bytes = 0;
  for (const auto& s : video->samples) {
    ticks += s.duration;
    bytes += s.size;
  }
  const double seconds = static_cast<double>(ticks) / (video->header.timescale == 0 ? 1.0 : video->header.timescale);
  // Average rate over the track: 300 samples of 512 ticks at timescale 15360 last 10 seconds,
  // which gives 30 fps. A track without any duration is taken as 30 fps and 0 kbps.
  info.fps = ticks == 0 ? 30.0 : static_cast<double>(video->samples.size()) / seconds;
  info.kbps = ticks == 0 ? 0 : clamp_u32(static_cast<double>(bytes) * 8.0 / seconds / 1000.0);
  // Track header sizes are 16.16 fixed point, so the shift keeps the whole pixels.
  info.width = video->header.width >> 16;
  info.height = video->header.height >> 16;
  info.codec = entry_codec(*video);
  return info;
}

// No ranges means the entire source. Given ranges are clipped to it, and it is an error if nothing
// remains. The whole flag is also set for one explicit range that, once clipped, covers
// everything.
EngineResult<ResolvedRanges> resolve_ranges(std::span<const MediaRange> ranges, MediaTime duration) {
  if (duration.value <= 0) return std::unexpected(EngineError{Invalid{"source is empty"}});
  if (ranges.empty()) return ResolvedRanges{{MediaRange{MediaTime{0}, duration}}, true};
  ResolvedRanges out;
  out.ranges = bound_ranges(ranges, duration);
  if (out.ranges.empty()) return std::unexpected(EngineError{Invalid{"export ranges are outside the clip"}});
  out.whole = out.ranges.size() == 1 && out.ranges.front() == MediaRange{MediaTime{0}, duration};
  return out;
}

// Mutes arrive on the source's timeline and leave on the window's. For a window of 5 s to 10 s, a
// mute of 4 s to 6 s becomes 0 s to 1 s, and one that lies outside turns empty or reversed and is
// dropped. A mix without mutes is kept, since its gain still applies.
std::vector<SelectedTrack> clip_ranges(std::span<const SelectedTrack> mixes, const MediaRange& window) {
  std::vector<SelectedTrack> out;
  for (const auto& mix : mixes) {
    SelectedTrack moved{{}, mix.source_index, mix.gain};
    for (const auto& m : mix.mutes) {
      const MediaRange r{MediaTime{std::max(m.start.value, window.start.value) - window.start.value},
                         MediaTime{std::min(m.end.value, window.end.value) - window.start.value}};
      if (r.start < r.end) moved.mutes.push_back(r);
    }
    out.push_back(std::move(moved));
  }
  return out;
}

// Clips to 0..limit and drops what ends up empty. Order, overlaps and duplicates are kept, because
// the ranges are played as listed.
std::vector<MediaRange> bound_ranges(std::span<const MediaRange> ranges, MediaTime limit) {
  std::vector<MediaRange> out;
  for (const auto& r : ranges) {
    const MediaRange b{MediaTime{std::max<std::int64_t>(r.start.value, 0)},
                       MediaTime{std::min(r.end.value, limit.value)}};
    if (b.start < b.end) out.push_back(b);
  }
  return out;
}

// Appends to the full file name, so "clip.mp4" with ".part" gives "clip.mp4.part". Staying in the
// output's directory lets the final rename replace a name without copying data.
std::filesystem::path sibling_path(const std::filesystem::path& output, std::string_view suffix) {
  auto name = output.filename().string();
  name += suffix;
  return output.parent_path() / name;
}

EngineResult<ExportOutput> finish_output(const std::filesystem::path& temporary, const std::filesystem::path& output,
                                         MediaTime duration, ovist_runtime::files::FileOps* ops) {
  // The bytes, then the name, each on the disk before the next step: an export reported done
  // outlives a power cut.
  ovist_runtime::files::PosixFileOps posix;
  auto& files = ops ? *ops : posix;
  auto fd = files.open_read(temporary);
  if (!fd) return std::unexpected(EngineError{Io{temporary, fd.error()}});
  auto synced = files.sync(*fd);
  (void)files.close(*fd);
  if (!synced) return std::unexpected(EngineError{Io{temporary, synced.error()}});
  if (auto r = files.rename(temporary, output); !r) return std::unexpected(EngineError{Io{output, r.error()}});
  // The rename lives in the directory, which needs its own sync. A bare file name has an empty
  // parent path, meaning the current directory.
  if (auto d = files.sync_directory(output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path()); !d)
    return std::unexpected(EngineError{Io{output, d.error()}});
  std::error_code ec;
  const auto size = std::filesystem::file_size(output, ec);
  if (ec) return std::unexpected(EngineError{Io{output, OsError::from_errno(ec.value())}});
  return ExportOutput{output, size, duration};
}

ExportVideoSettings full_quality_settings(const ExportSourceInfo& source, VideoCodec codec) {
  ExportVideoSettings s;
  s.width = even_size(source.width);
  s.height = even_size(source.height);
  s.fps = nonzero(std::min<std::uint32_t>(rounded_fps(source.fps), 240));
  // The source rate is raised to at least 4000 kbps and then scaled between codecs. An 8000 kbps
  // H.264 source exported as AV1 gets 8000 * 0.55 / 1.0 = 4400, with a maximum of 6600.
  const double kbps = static_cast<double>(std::max<std::uint32_t>(source.kbps, 4000)) * factor(codec) /
                      factor(source.codec);
  s.rate.target_kbps = clamp_u32(kbps);
  s.rate.max_kbps = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(s.rate.target_kbps) * 3 / 2, std::numeric_limits<std::uint32_t>::max()));
  s.rate.gop = 2 * s.fps;
  s.rate.variable_bitrate = true;
  s.rate.quality = true;
  s.codec = codec;
  return s;
}

// Cuts a centred 9:16 column out of the picture and limits its height to 1920. A 1920 by 1080
// source loses 657 pixels on each side and comes out as 606 by 1080; a 3840 by 2160 one becomes
// 1080 by 1920.
ExportVideoSettings vertical_settings(const ExportSourceInfo& source) {
  ExportVideoSettings s;
  const std::uint32_t crop = std::min(even_size(static_cast<std::uint64_t>(source.height) * 9 / 16),
                                      even_size(source.width));
  // even_size can return more than a source of 0 or 1 pixels has, so the larger value is used here
  // to keep the subtraction below from wrapping around.
  const std::uint32_t width = std::max(source.width, crop);
  const std::uint32_t left = (width - crop) / 2;
  s.crop = Crop{left, width - crop - left};
  s.height = even_size(std::min<std::uint32_t>(source.height, 1920));
  s.width = even_size(static_cast<std::uint64_t>(s.height) * 9 / 16);
  s.fps = nonzero(std::min<std::uint32_t>(rounded_fps(source.fps), 60));
  // Scales with the frame rate above a floor: 60 fps gives 12000 kbps, 30 fps gives 6000, and 24
  // fps would give 4800 but is raised to 6000.
  s.rate.target_kbps = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{s.fps} * 12000 / 60), 6000);
  s.rate.max_kbps = static_cast<std::uint32_t>(std::uint64_t{s.rate.target_kbps} * 3 / 2);
  s.rate.gop = 2 * s.fps;
  s.rate.variable_bitrate = true;
  s.rate.quality = true;
  s.codec = VideoCodec::h264;
  return s;
}

// Splits the size limit over the running time, holding back 4 percent. For 10 MB and 60 seconds
// with sound, the budget is 1280 kbps: 96 for audio and about 1184 for video.
DiscordBudget discord_budget(MediaTime total, std::uint32_t max_megabytes, bool has_audio) {
  DiscordBudget b;
  b.target_bytes = std::uint64_t{max_megabytes} * 1'000'000;
  // The floor of a tenth of a second keeps an empty or tiny plan from dividing by zero.
  const double seconds = std::max(static_cast<double>(total.value) / 1e6, 0.1);
  const double budget = static_cast<double>(max_megabytes) * 8'000'000.0 * 0.96 / seconds / 1000.0;
  b.audio_kbps = !has_audio ? 0 : budget > 1500 ? 128 : budget > 400 ? 96 : 64;
  // On a very long clip the audio alone can exceed the budget; the negative rest becomes 0, which
  // the caller treats as too low to try.
  b.video_kbps = clamp_u32(budget - b.audio_kbps);
  return b;
}

ExportVideoSettings discord_settings(const ExportSourceInfo& source, std::uint32_t video_kbps) {
  struct Rung {
    std::uint32_t min_kbps, height, fps;
  };
  // Must stay sorted from the highest bitrate down, because the first rung that fits is taken. The
  // last one asks for 0 kbps and so matches whatever is left.
  static constexpr Rung kLadder[] = {{5000, 1080, 60}, {2500, 720, 60}, {1200, 720, 30}, {600, 480, 30}, {0, 360, 30}};
  const Rung* rung = &kLadder[4];
  for (const auto& r : kLadder) {
    if (video_kbps >= r.min_kbps) {
      rung = &r;
      break;
    }
  }
  ExportVideoSettings s;
  // The rung is an upper limit, so a smaller source is not enlarged. At 1184 kbps a 1920 by 1080
  // source gets the 480 rung and a width of 853, made even as 852.
  s.height = even_size(std::min(rung->height, source.height));
  s.width = even_size(static_cast<std::uint64_t>(s.height) * source.width / std::max<std::uint32_t>(source.height, 1));
  s.fps = nonzero(std::min(rounded_fps(source.fps), rung->fps));
  // The target equals the maximum and variable bitrate is off, because the file size has to follow
  // from the bitrate.
  s.rate = EncoderSettings{.target_kbps = video_kbps, .max_kbps = video_kbps, .gop = 2 * s.fps,
                           .variable_bitrate = false, .quality = true};
  s.codec = VideoCodec::h264;
  return s;
}

// Scales the rate by how far the file missed, then takes another 7 percent off. At 1184 kbps, 11
// MB against a limit of 10 MB gives about 1001. For an oversized file the result is therefore
// lower than before.
std::uint32_t discord_retry_kbps(std::uint32_t video_kbps, std::uint64_t target_bytes, std::uint64_t size) {
  return clamp_u32(static_cast<double>(video_kbps) * static_cast<double>(target_bytes) /
                   static_cast<double>(std::max<std::uint64_t>(size, 1)) * 0.93);
}

GifShape gif_shape(const ExportSourceInfo& source, std::uint32_t fps, std::uint32_t width) {
  GifShape g;
  g.fps = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 50);
  // The width stays between 16 and the source's own width, so a GIF is not enlarged beyond a
  // source of at least 16 pixels. The height follows the source's proportions: 480 wide from 1920
  // by 1080 gives 270.
  g.width = width < 16 ? 16 : even_size(std::min(width, std::max<std::uint32_t>(source.width, 16)));
  g.height =
      even_size(static_cast<std::uint64_t>(source.height) * g.width / std::max<std::uint32_t>(source.width, 1));
  return g;
}

EngineResult<ExportOutput> render_preset(const ExportPlan& plan, const ExportPreset& preset,
                                         const std::filesystem::path& output) {
  // The branches below read the first piece without checking, so an empty plan has to stop here.
  if (plan.pieces.empty()) return std::unexpected(EngineError{Invalid{"nothing to export"}});
  if (const auto* full = preset.get<ExportPresetKinds::FullQuality>()) {
    if (can_copy(plan, full->codec)) return stream_copy(plan, output);
    return encode_mp4(plan, full_quality_settings(plan.source, full->codec), 192, output, plan.progress);
  }
  if (preset.is<ExportPresetKinds::Vertical>()) {
    return encode_mp4(plan, vertical_settings(plan.source), 192, output, plan.progress);
  }
  if (const auto* d = preset.get<ExportPresetKinds::Discord>()) return discord(plan, d->max_megabytes, output);
  // Reached once the other three kinds are ruled out, which is why the pointer is used unchecked.
  // A new preset kind needs its own branch above this line.
  return gif(plan, *preset.get<ExportPresetKinds::Gif>(), output);
}

EngineResult<ExportOutput> export_clip(const std::filesystem::path& source, std::span<const MediaRange> ranges,
                                       const ExportPreset& preset, std::span<const SelectedTrack> mixes,
                                       const std::filesystem::path& output, const cut::Progress& progress,
                                       const cut::CancelFlag& cancel, std::shared_ptr<ovist_runtime::files::FileOps> files) {
  if (auto r = init(); !r) return std::unexpected(r.error());
  auto movie = mp4::read_file(mp4::FileSource(source));
  if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
  auto info = probe_source(movie->tracks);
  if (!info) return std::unexpected(info.error());
  auto resolved = resolve_ranges(ranges, info->duration);
  if (!resolved) return std::unexpected(resolved.error());
  // Covering the full range is not enough for the whole-file path, which decodes without a window;
  // the movie must also be shown from its start. The pieces are added afterwards, one per range.
  ExportPlan plan{{}, *info, progress, cancel, resolved->whole && decode::shown_from_its_start(*movie), std::move(files)};
  for (const auto& range : resolved->ranges) plan.pieces.push_back(PiecePlan{clip_ranges(mixes, range), source, range});
  return render_preset(plan, preset, output);
}

EngineResult<ExportOutput> export_sequence(std::span<const SequencePiece> pieces, const ExportPreset& preset,
                                           const std::filesystem::path& output, const cut::Progress& progress,
                                           const cut::CancelFlag& cancel, std::shared_ptr<ovist_runtime::files::FileOps> files) {
  // Unlike export_clip, the plan is filled across several sources, and a source that cannot be
  // read fails the export before anything is rendered.
  if (auto r = init(); !r) return std::unexpected(r.error());
  ExportPlan plan{{}, {}, progress, cancel, false, std::move(files)};
  bool whole = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    auto movie = mp4::read_file(mp4::FileSource(piece.source));
    if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
    auto info = probe_source(movie->tracks);
    if (!info) return std::unexpected(info.error());
    std::vector<MediaRange> wanted;
    if (piece.range) wanted.push_back(*piece.range);
    auto resolved = resolve_ranges(wanted, info->duration);
    if (!resolved) return std::unexpected(resolved.error());
    if (i == 0) {
      // The first piece sets the size, frame rate, bitrate and codec that the settings of the
      // complete export are derived from.
      plan.source = *info;
    } else {
      // The smallest count wins, so one piece without sound makes the entire export silent. The
      // joined pieces then have the same kinds of track.
      plan.source.audio_tracks = std::min(plan.source.audio_tracks, info->audio_tracks);
    }
    // Overwritten for each piece and meaningful just for a sequence of one, which the test after
    // the loop makes sure of.
    whole = resolved->whole && decode::shown_from_its_start(*movie);
    for (const auto& range : resolved->ranges) {
      plan.pieces.push_back(PiecePlan{clip_ranges(piece.mixes, range), piece.source, range});
    }
  }
  if (pieces.empty()) return std::unexpected(EngineError{Invalid{"nothing to export"}});
  plan.whole = pieces.size() == 1 && whole;
  return render_preset(plan, preset, output);
}

}  // namespace ovist_engine::transcode::exports
