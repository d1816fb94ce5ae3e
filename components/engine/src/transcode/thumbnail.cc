// The thumbnail job: size and time from the file's boxes, then one grab per decoder attempt.
#include "engine/transcode/thumbnail.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>

#include <algorithm>

#include "../mp4/media_times.h"
#include "engine/mp4/read.h"
#include "engine/transcode/export.h"

namespace ovist_engine::transcode::thumbnail {

namespace {

// Clears the lowest bit and keeps a floor of 2, so 0 and 1 give 2, and 7 gives 6. The I420 picture
// asked for in thumbnail_chain has chroma at half size both ways, hence even sides.
std::uint32_t even(std::uint32_t v) {
  v &= ~1U;
  return v < 3 ? 2 : v;
}

// How much of a file from the wanted time on a copy for one picture holds.
constexpr std::int64_t kCopiedUs = 200'000;

// For an element that no bin owns yet: sinking turns its floating reference into a real one, which
// the unref then drops.
void discard(GstElement* e) {
  gst_object_ref_sink(e);
  gst_object_unref(e);
}

}  // namespace

// The height follows from the width after rounding, so the shape holds: 1920x1080 with a maximum
// of 641 gives width 640 and height 640 * 1080 / 1920 = 360.
Size thumbnail_size(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t max_width) {
  std::uint32_t width = source_width < 3 ? 2 : source_width;
  width = even(std::min(width, max_width));
  // The product can pass 32 bits, so it is formed in 64. A source width of 0 divides by 1 instead,
  // and the result is capped before it is narrowed.
  const std::uint64_t height =
      static_cast<std::uint64_t>(width) * source_height / std::max<std::uint32_t>(source_width, 1);
  return {width, even(static_cast<std::uint32_t>(std::min<std::uint64_t>(height, UINT32_MAX)))};
}

// Holds the wanted time between 0 and 50 ms before the latest sample end of the tracks, so that
// there is still a picture to find there. With media ending at 10 s, a request for 12 s becomes
// about 9.95 s; without samples the answer is 0.
MediaTime frame_time(MediaTime at, const mp4::Movie& movie) {
  double latest = 0;
  for (const auto& track : movie.tracks) {
    const double scale = track.header.timescale == 0 ? 1.0 : track.header.timescale;
    for (const auto& s : track.samples) {
      // The first operand is a double, so the whole sum is done in floating point and cannot
      // overflow an integer.
      const double end = static_cast<double>(track.edit_shift) + static_cast<double>(s.dts) +
                         s.composition_offset + s.duration;
      latest = std::max(latest, end / scale);
    }
  }
  const auto usable = static_cast<std::int64_t>(std::max(latest - 0.05, 0.0) * 1e6);
  return MediaTime{std::clamp<std::int64_t>(at.value, 0, usable)};
}

EngineResult<std::uint64_t> thumbnail(const std::filesystem::path& source, MediaTime at, std::uint32_t max_width,
                                      const std::filesystem::path& output, ovist_runtime::files::FileOps* files) {
  if (auto r = init(); !r) return std::unexpected(r.error());
  auto movie = mp4::read_file(mp4::FileSource(source));
  if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
  const auto video = std::find_if(movie->tracks.begin(), movie->tracks.end(),
                                  [](const mp4::Track& t) { return t.header.kind == mp4::HandlerKind::Video; });
  if (video == movie->tracks.end()) return std::unexpected(EngineError{NoVideo{}});
  // Track headers hold sizes as 16.16 fixed point; the shift keeps the whole pixels.
  const Size size = thumbnail_size(video->header.width >> 16, video->header.height >> 16, max_width);
  MediaTime time = frame_time(at, *movie);
  // A file whose edit list hides a lead-in is read through a copy of a moment from the keyframe
  // before the time on.
  exports::TempFiles temps;
  std::filesystem::path decoded = source;
  if (!decode::shown_from_its_start(*movie)) {
    // The time is held to the video's last frame: another track may run on past it.
    const auto span = mp4::presentation_span(*video);
    const std::int64_t from = span ? std::min(time.value, span->last) : time.value;
    // The window ends at least 1 us after its start, so it is never empty. From 4.0 s in a video
    // ending at 4.1 s it stops at 4.1 s, not 4.2 s.
    const std::int64_t end = span ? std::max(std::min(from + kCopiedUs, span->end), from + 1) : from + kCopiedUs;
    decoded = temps.add(exports::sibling_path(output, ".src.mp4"));
    auto window = decode::copy_from_keyframe(source, MediaTime{from}, MediaTime{end}, decoded, nullptr);
    if (!window) return std::unexpected(std::move(window.error()));
    // The picture is now looked up in the copy, so the position has to be the one the copy
    // reports, not the one in the source.
    time = window->start;
  }
  std::uint64_t written = 0;
  auto result = decode::with_fallback(
      decoded, [&](const std::filesystem::path& path, const decode::DecoderCandidate& decoder) -> EngineResult<void> {
        auto bytes = thumbnail_chain(path, decoder, time, size.width, size.height, output, files);
        if (!bytes) return std::unexpected(bytes.error());
        written = *bytes;
        return {};
      });
  if (!result) return std::unexpected(result.error());
  return written;
}

EngineResult<std::uint64_t> thumbnail_chain(const std::filesystem::path& source,
                                            const decode::DecoderCandidate& decoder, MediaTime at,
                                            std::uint32_t width, std::uint32_t height,
                                            const std::filesystem::path& output, ovist_runtime::files::FileOps* files) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  // Runs on each return below, also after the grab. An element must be back in the NULL state
  // before its last reference goes.
  struct Guard {
    GstElement* p;
    ~Guard() {
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
    }
  } guard{pipeline};
  std::vector<GstElement*> chain;
  // The order matters: later code reaches the elements by index, 1 for the caps, 2 for the JPEG
  // quality and 3 for the sink.
  for (const char* factory : {"videoconvertscale", "capsfilter", "jpegenc", "appsink"}) {
    auto e = element(factory);
    if (!e) {
      for (GstElement* made : chain) discard(made);
      return std::unexpected(e.error());
    }
    chain.push_back(*e);
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                      static_cast<gint>(width), "height", G_TYPE_INT, static_cast<gint>(height),
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(chain[1], "caps", caps, nullptr);
  // The filter holds its own reference to the caps.
  gst_caps_unref(caps);
  g_object_set(chain[2], "quality", 90, nullptr);
  // Without sync the frame does not wait for the clock, and a queue of one buffer stops the
  // decoder from running on through the file.
  g_object_set(chain[3], "sync", FALSE, "max-buffers", 1U, nullptr);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!gst_bin_add(GST_BIN(pipeline), chain[i])) {
      for (std::size_t j = i; j < chain.size(); ++j) discard(chain[j]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return std::unexpected(build_error(fmt::format("Failed to link elements '{}' and '{}'",
                                                     GST_OBJECT_NAME(chain[i]), GST_OBJECT_NAME(chain[i + 1]))));
    }
  }
  if (auto r = decode::decode_file(pipeline, source, decoder, chain[0]); !r) return std::unexpected(r.error());
  return grab_to_file(pipeline, at, chain[3], output, files);
}

}  // namespace ovist_engine::transcode::thumbnail
