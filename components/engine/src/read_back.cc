// Reading back what a job wrote: the file's tracks and length against the job's plan, each
// difference one clause of text. Only the boxes are read (the sample tables), never the media.
#include "engine/read_back.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "debug_form.h"
#include "engine/errors.h"
#include "mp4/media_times.h"

namespace ovist_engine::read_back {

namespace {

// Compares a written file with its plan and returns the first mismatch it meets. check_mp4 parses
// the boxes and hands the movie to check_movie, which looks at the planned tracks in order, then
// at the track count, then at the length. check_gif_length works from frame and delay totals that
// the caller supplies. Both paths end in length_within, with times in microseconds and a tolerance
// based on the length of a frame.
std::string_view kind_name(mp4::HandlerKind kind) {
  switch (kind) {
    case mp4::HandlerKind::Video:
      return "Video";
    case mp4::HandlerKind::Audio:
      return "Audio";
    case mp4::HandlerKind::Other:
      return "Other";
  }
  return "Other";
}

std::string seconds(std::int64_t us) { return fmt::format("{:.3f} s", static_cast<double>(us) / 1e6); }

std::unexpected<Mismatch> wrong(const std::filesystem::path& shown, std::string reason) {
  return std::unexpected(Mismatch{shown, std::move(reason)});
}

// The tolerance applies in both directions and includes its limit.
std::expected<void, Mismatch> length_within(std::int64_t length, std::int64_t planned, std::int64_t tolerance,
                                            const std::filesystem::path& shown) {
  if (std::llabs(length - planned) <= tolerance) return {};
  return wrong(shown, fmt::format("it lasts {}, {} were planned", seconds(length), seconds(planned)));
}

}  // namespace

std::string Mismatch::display() const { return fmt::format("reading back {}: {}", path.string(), reason); }

std::string Mismatch::debug() const {
  return fmt::format("Mismatch {{ path: {}, reason: {} }}", debug::path(path), debug::quote_text(reason));
}

// One mean sample of the track with the longest samples, plus 1 ms. The + 1 before truncation
// keeps the value from falling short: 1001 ticks at 30000 per second are 33366.7 us, giving 33367
// and a tolerance of 34367.
std::int64_t frame_tolerance(const mp4::Movie& movie) {
  std::int64_t frame = 0;
  for (const auto& t : movie.tracks) {
    // Skipping these tracks avoids dividing by zero. If no track is left, the tolerance is 1000
    // us.
    if (t.samples.empty() || t.header.timescale == 0) continue;
    std::uint64_t ticks = 0;
    for (const auto& s : t.samples) ticks += s.duration;
    const double mean = static_cast<double>(ticks) / static_cast<double>(t.samples.size());
    frame = std::max(frame, static_cast<std::int64_t>(mean * 1e6 / t.header.timescale + 1));
  }
  return frame + 1000;
}

std::expected<void, Mismatch> check_movie(const mp4::Movie& movie, const std::filesystem::path& shown,
                                          const Plan& plan) {
  const auto& tracks = movie.tracks;
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    if (i >= tracks.size()) {
      return wrong(shown, fmt::format("track {} ({}) is missing", i + 1, kind_name(plan.tracks[i])));
    }
    if (tracks[i].header.kind != plan.tracks[i]) {
      return wrong(shown, fmt::format("track {} is {}, {} was planned", i + 1, mp4::kind_text(tracks[i].header),
                                      kind_name(plan.tracks[i])));
    }
    if (tracks[i].samples.empty()) {
      return wrong(shown, fmt::format("track {} ({}) has no samples", i + 1, kind_name(plan.tracks[i])));
    }
  }
  // The loop has shown that each planned track exists, so a different count here means extra
  // tracks.
  if (tracks.size() != plan.tracks.size()) {
    return wrong(shown, fmt::format("it has {} tracks instead of {}", tracks.size(), plan.tracks.size()));
  }
  // The latest end among the tracks is compared, not the sum or the first track's length. A track
  // without a span adds nothing.
  std::int64_t end = 0;
  for (const auto& t : tracks) {
    if (const auto span = mp4::presentation_span(t)) end = std::max(end, span->end);
  }
  return length_within(end, plan.length.value, frame_tolerance(movie), shown);
}

std::expected<void, Mismatch> check_mp4(const mp4::ByteSource& file, const std::filesystem::path& shown,
                                        const Plan& plan) {
  auto movie = mp4::read_file(file);
  if (!movie) return wrong(shown, fmt::format("it cannot be read: {}", error_chain_text(movie.error())));
  return check_movie(*movie, shown, plan);
}

std::expected<void, Mismatch> check_gif_length(std::uint64_t frames, std::uint64_t centiseconds, std::uint32_t fps,
                                               const std::filesystem::path& shown, MediaTime planned) {
  if (frames == 0) return wrong(shown, "it has no picture");
  // One frame plus 10 ms, the unit in which GIF delays are stored: 25 fps gives 50000 us. A rate
  // of 0 is treated as 1 to avoid dividing by zero.
  const std::int64_t frame = 1'000'000 / std::max<std::uint32_t>(fps, 1) + 10'000;
  // Capping the count at 2^40 before multiplying keeps the product, about 1.1e16, inside 64 signed
  // bits. 250 centiseconds become 2500000 us.
  const auto length = static_cast<std::int64_t>(std::min<std::uint64_t>(centiseconds, 1ULL << 40) * 10'000);
  return length_within(length, planned.value, frame, shown);
}

}  // namespace ovist_engine::read_back
