// The stream-copy cut: reading the sources' sample tables, joining them into one table a track
// from the chosen keyframe on, and copying the chosen bytes behind a new moov. Sample data is
// copied in blocks of at most 8 MiB through an 8 KiB write buffer; nothing is decoded.
#include "engine/cut.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "debug_form.h"
#include "mp4/media_times.h"
#include "overload.h"
#include "runtime/checked.h"

namespace ovist_engine {

// Names the path alone; the system's own error text appears in debug() and not here.
std::string IoFailure::display() const { return fmt::format("i/o on {}", path.string()); }
std::string IoFailure::debug() const {
  return fmt::format("Io {{ path: {}, source: {} }}", debug::path(path), debug::os(source));
}

}  // namespace ovist_engine

namespace ovist_engine::cut {

namespace {

namespace files = ovist_runtime::files;

constexpr std::uint32_t kMicros = 1'000'000;

// Wraps one alternative of CutError's variant, so that each early return in a function giving a
// CutResult stays one short expression, whatever the result type is.
std::unexpected<CutError> fail(auto v) { return std::unexpected(CutError{std::move(v)}); }

// Times of the join: a source's place in the session, in a track's ticks, may pass 64 bits
// where its media alone does not; each step that could is checked and the join refused.
std::optional<std::int64_t> to_track(std::int64_t us, std::uint32_t ts) { return mp4::checked_rescale(us, kMicros, ts); }
// Unchecked, unlike to_track: it is given ticks of a track's own media, before the source's place
// in the session is added.
std::int64_t to_us(std::int64_t ticks, std::uint32_t ts) { return mp4::rescale(ticks, ts, kMicros); }
constexpr const char* kOutOfRange = "its times in the session pass 64 bits";

// An empty operand makes the result empty, so a chain of sums needs one test at its end: when the
// last value is set, each value it was built from is set too.
std::optional<std::int64_t> plus(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a || !b) return std::nullopt;
  return ovist_runtime::checked::add<std::int64_t>(*a, *b);
}
std::optional<std::int64_t> minus(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a || !b) return std::nullopt;
  return ovist_runtime::checked::sub<std::int64_t>(*a, *b);
}

// The presentation time in the track's own ticks, on the source's own timeline: the source's start
// in the session is not in it and has to be added by the caller.
std::int64_t pts_ticks(const mp4::Track& t, const mp4::Sample& s) {
  return static_cast<std::int64_t>(s.dts) + s.composition_offset + t.edit_shift;
}

// Two tracks of kind Other match only when their handlers are equal too; for the remaining kinds
// the kind alone decides.
bool same_kind(const mp4::TrackHeader& a, const mp4::TrackHeader& b) {
  if (a.kind != b.kind) return false;
  return a.kind != mp4::HandlerKind::Other || a.handler == b.handler;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  auto out = path;
  out += suffix;
  return out;
}

// A bare file name has an empty parent path, which names no folder to sync; "." stands for the
// current one.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// An 8 KiB buffer over the file seam; larger writes go straight through. Every 8 MiB written,
// the kernel is asked to start writing them out, so that the sync at the end waits for the last
// few only; a hint, which leaves what is on the disk to the sync.
class BufferedFile {
 public:
  BufferedFile(files::FileOps& ops, int fd) : ops_(ops), fd_(fd) { buffer_.reserve(kSize); }

  // Keeps the bytes in order by flushing what is buffered before anything that no longer fits.
  // With 8000 bytes waiting, a write of 300 flushes the 8000 and buffers the 300, while a write of
  // 10000 flushes them and then goes to the file directly.
  files::IoResult<void> write(std::string_view data) {
    if (buffer_.size() + data.size() <= kSize) {
      buffer_.append(data);
      return {};
    }
    if (auto f = flush(); !f) return f;
    if (data.size() < kSize) {
      buffer_.append(data);
      return {};
    }
    return write_all(data);
  }
  // Has to be called after the last write and before the descriptor is synced or closed, since no
  // destructor does it. The buffer is emptied even when the write fails, so a failed flush cannot
  // be tried again; cut_into gives the file up instead.
  files::IoResult<void> flush() {
    auto w = write_all(buffer_);
    buffer_.clear();
    return w;
  }

 private:
  static constexpr std::size_t kSize = 8192;
  static constexpr std::uint64_t kWriteBehind = 8u << 20;
  files::IoResult<void> write_all(std::string_view data) {
    while (!data.empty()) {
      auto n = ops_.write(fd_, data);
      if (!n) return std::unexpected(n.error());
      // The seam may write less than asked, hence the loop; a write of 0 bytes counts as a failure
      // because the loop would otherwise never end.
      if (*n == 0) return std::unexpected(OsError{OsError::Kind::other, "failed to write whole buffer"});
      data.remove_prefix(*n);
      written_ += *n;
    }
    // The count runs over many calls, so small flushes add up to a block as well. Both counters
    // are file offsets, which holds because the descriptor is new and written from offset 0
    // without seeking.
    if (written_ - started_ >= kWriteBehind) {
      (void)::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(written_ - started_),
                              SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return {};
  }
  // Neither the operations nor the descriptor is owned: the caller keeps the first alive and
  // closes the second.
  files::FileOps& ops_;
  int fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;  // from the start of the file
  std::uint64_t started_ = 0;  // written out from here on not yet asked for
};

std::shared_ptr<files::FileOps> ops_or_default(const WriteOptions& options) {
  if (options.ops) return options.ops;
  return std::make_shared<files::PosixFileOps>();
}

}  // namespace

// For a failed read or write this gives the outer sentence alone; the reason beneath it comes from
// causes().
std::string CutError::display() const {
  return std::visit(Overload{
                        [](const Coverage& e) { return e.availability.display(); },
                        [](const NoSources&) { return std::string("no media to cut"); },
                        [](const Read& e) { return fmt::format("reading source {}", e.source_index); },
                        [](const Incompatible& e) {
                          return fmt::format("source {} cannot be joined: {}", e.source_index, e.reason);
                        },
                        [](const NoKeyframe&) { return std::string("no keyframe found in the covered media"); },
                        [](const Empty&) { return std::string("the range contains no media"); },
                        [](const Write& e) { return fmt::format("writing {}", e.path.string()); },
                        [](const Cancelled&) { return std::string("cancelled"); },
                        [](const ReadBack& e) { return e.display(); },
                    },
                    value);
}

// Ordered from the outside in: for a read, the source error's own text comes first and its causes
// follow. Kinds without a nested error give an empty list.
std::vector<std::string> CutError::causes() const {
  if (const auto* r = std::get_if<Read>(&value)) {
    auto out = r->source.causes();
    out.insert(out.begin(), r->source.display());
    return out;
  }
  if (const auto* w = std::get_if<Write>(&value)) return {w->source.message};
  return {};
}

std::string CutError::debug() const {
  return std::visit(
      Overload{
          [](const Coverage& e) { return fmt::format("Coverage({})", e.availability.debug()); },
          [](const NoSources&) { return std::string("NoSources"); },
          [](const Read& e) {
            return fmt::format("Read {{ source_index: {}, source: {} }}", e.source_index, e.source.debug());
          },
          [](const Incompatible& e) {
            return fmt::format("Incompatible {{ source_index: {}, reason: {} }}", e.source_index,
                               debug::quote_text(e.reason));
          },
          [](const NoKeyframe&) { return std::string("NoKeyframe"); },
          [](const Empty&) { return std::string("Empty"); },
          [](const Write& e) {
            return fmt::format("Write {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
          },
          [](const Cancelled&) { return std::string("Cancelled"); },
          [](const ReadBack& e) { return fmt::format("ReadBack({})", e.debug()); },
      },
      value);
}

// Returns the position of an equal string or appends a new one, so sources with identical sample
// entries share one entry in the output track. Positions already handed out stay valid because the
// list only grows at its end.
std::size_t intern(std::vector<std::string>& list, std::string_view bytes) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == bytes) return i;
  }
  list.emplace_back(bytes);
  return list.size() - 1;
}

// Turns absolute times into the table's durations and offsets. A sample lasts until the next one's
// decode time, and the last keeps its own duration: decode times 0, 3000 and 6100 with durations
// of 3000 become 3000, 3100 and 3000. A gap between two sources is thus taken up by the sample
// before it.
std::expected<std::vector<mp4::OutputSample>, std::string> sample_entries(const std::vector<JoinedSample>& samples) {
  std::vector<mp4::OutputSample> out;
  out.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    // The difference of two 64-bit times may itself pass 64 bits, so it is formed in 128 bits and
    // then held against the 32-bit limits of the table's fields.
    __extension__ using Wide = __int128;
    Wide duration = s.duration;
    if (i + 1 < samples.size()) duration = Wide{samples[i + 1].dts} - s.dts;
    if (duration < 0 || duration > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("sample duration {} out of range", duration));
    }
    const Wide offset = Wide{s.pts} - s.dts;
    if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(fmt::format("composition offset {} out of range", offset));
    }
    out.push_back(mp4::OutputSample{static_cast<std::uint32_t>(duration), static_cast<std::int32_t>(offset), s.size,
                                    s.entry_index, s.sync});
  }
  return out;
}

// Works on the parsed tables alone and reads no sample data. The plan it returns holds copies and
// no pointers into the movies, which lets cut_into free them straight afterwards.
CutResult<CutPlan> join_tracks(const std::vector<ParsedSource>& sources, MediaTime start, MediaTime end,
                               CutPrecision precision) {
  if (sources.empty()) return fail(NoSources{});
  const auto& first = *sources[0].movie;
  if (first.tracks.empty()) return fail(Incompatible{0, "no tracks"});
  // Tracks are paired by position, not by id. The loops below index the same position in each
  // source and use one timescale for it, so a differing count, kind or timescale is refused here.
  for (std::size_t k = 1; k < sources.size(); ++k) {
    const auto& m = *sources[k].movie;
    if (m.tracks.size() != first.tracks.size()) {
      return fail(Incompatible{k, fmt::format("{} tracks, expected {}", m.tracks.size(), first.tracks.size())});
    }
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
      const auto& a = m.tracks[i].header;
      const auto& b = first.tracks[i].header;
      if (!same_kind(a, b) || a.timescale != b.timescale) {
        return fail(Incompatible{k, fmt::format("track {} is {}@{}, expected {}@{}", a.track_id, mp4::kind_text(a),
                                                a.timescale, mp4::kind_text(b), b.timescale)});
      }
    }
  }

  // The reference track, whose sync samples decide where the cut can begin, is the first video
  // track, or track 0 when there is no video.
  std::size_t ref = 0;
  for (std::size_t i = 0; i < first.tracks.size(); ++i) {
    if (first.tracks[i].header.kind == mp4::HandlerKind::Video) {
      ref = i;
      break;
    }
  }
  const std::uint32_t ref_ts = first.tracks[ref].header.timescale;

  // The keyframe at or before the start (the latest one; the later on equal times), else the first.
  struct Key {
    std::size_t source = 0;
    std::size_t sample = 0;
    std::int64_t pts = 0;
    std::int64_t time = 0;
  };
  std::optional<Key> first_key;
  std::optional<Key> chosen;
  for (std::size_t j = 0; j < sources.size(); ++j) {
    const auto& track = sources[j].movie->tracks[ref];
    for (std::size_t n = 0; n < track.samples.size(); ++n) {
      const auto& s = track.samples[n];
      if (!s.sync) continue;
      const auto pts = pts_ticks(track, s);
      const auto time = ovist_runtime::checked::add<std::int64_t>(to_us(pts, ref_ts), sources[j].start.value);
      if (!time) return fail(Incompatible{j, kOutOfRange});
      const Key key{j, n, pts, *time};
      // The fallback is the first sync sample in source and sample order; it is used when no sync
      // sample lies at or before the start.
      if (!first_key) first_key = key;
      if (key.time <= start.value && (!chosen || key.time >= chosen->time)) chosen = key;
    }
  }
  if (!first_key) return fail(NoKeyframe{});
  if (!chosen) chosen = first_key;
  const std::int64_t k0 = chosen->time;
  // With a keyframe at 10.0 s and a start of 10.4 s, keyframe precision begins at 10.0 s and
  // otherwise the cut begins at 10.4 s, the frames between being stored but hidden by the edit. A
  // start before the first keyframe moves up to that keyframe either way.
  const std::int64_t effective = precision == CutPrecision::keyframe ? k0 : std::max(start.value, k0);
  if (end.value <= effective) return fail(Empty{});
  // From here on times count from the keyframe: with the keyframe at 10.0 s, a beginning of 10.4 s
  // and an end of 15.0 s, the trim is 0.4 s and the limit 5.0 s.
  const auto trim_us = ovist_runtime::checked::sub<std::int64_t>(effective, k0);
  const auto limit_us = ovist_runtime::checked::sub<std::int64_t>(end.value, k0);
  if (!trim_us || !limit_us) return fail(Incompatible{chosen->source, kOutOfRange});

  CutPlan plan;
  plan.ftyp = first.ftyp;
  plan.timescale = first.timescale;
  plan.start = MediaTime{effective};
  plan.end = end;

  // Per output track: its kept samples, in order, each tagged with its source.
  std::vector<std::vector<JoinedSample>> kept_tracks;
  for (std::size_t i = 0; i < first.tracks.size(); ++i) {
    const std::uint32_t ts = first.tracks[i].header.timescale;
    // The output's zero point in this track's ticks. It is built from the keyframe's own ticks
    // rather than from k0, so the reference track takes no rounding through microseconds and its
    // keyframe lands on presentation time 0. Decode times may then be negative, which the edits
    // below allow for.
    const auto key = plus(mp4::checked_rescale(chosen->pts, ref_ts, ts), to_track(sources[chosen->source].start.value, ts));
    const auto trim_ticks = to_track(*trim_us, ts), limit_ticks = to_track(*limit_us, ts);
    if (!key || !trim_ticks || !limit_ticks) return fail(Incompatible{chosen->source, kOutOfRange});
    const std::int64_t key_ticks = *key, trim = *trim_ticks, limit = *limit_ticks;
    mp4::OutputTrack out;
    out.header = first.tracks[i].header;
    std::vector<JoinedSample> kept;
    for (std::size_t j = 0; j < sources.size(); ++j) {
      const auto& track = sources[j].movie->tracks[i];
      // Maps a source's sample entry index to its index in the output track, as the same entry may
      // stand at different positions in different sources.
      std::vector<std::uint32_t> remap;
      remap.reserve(track.entries.size());
      for (const auto& e : track.entries) remap.push_back(static_cast<std::uint32_t>(intern(out.entries, e)));
      const auto shifted = minus(to_track(sources[j].start.value, ts), key_ticks);
      if (!shifted) return fail(Incompatible{j, kOutOfRange});
      const std::int64_t shift = *shifted;
      std::size_t from = 0;
      if (i == ref) {
        // The reference track begins exactly at the chosen keyframe, so earlier sources add
        // nothing to it. The other tracks still look at those sources, because their samples may
        // reach into the range.
        if (j < chosen->source) continue;
        if (j == chosen->source) from = chosen->sample;
      }
      for (std::size_t n = from; n < track.samples.size(); ++n) {
        const auto& s = track.samples[n];
        const auto dts = plus(plus(static_cast<std::int64_t>(s.dts), track.edit_shift), shift);
        const auto pts = plus(dts, s.composition_offset);
        const auto stop = plus(pts, s.duration);
        if (!stop) return fail(Incompatible{j, kOutOfRange});
        // Other tracks keep the samples that overlap the range from trim to limit. The reference
        // track is not filtered here: its frames before the trim are needed to decode the first
        // one shown, and its tail is cut below.
        if (i != ref && !(*stop > trim && *pts < limit)) continue;
        kept.push_back(JoinedSample{j, *dts, *pts, s.offset, s.size, s.duration, remap[s.entry_index], s.sync});
      }
    }
    if (i == ref) {
      while (!kept.empty() && kept.back().pts >= limit) kept.pop_back();
      if (kept.empty()) return fail(Empty{});
    }
    // A track with nothing in the range is left out of the output, so from here on a track's
    // position in the plan may differ from its position in the sources. The plan's tracks and
    // kept_tracks are appended together and share their indexes.
    if (kept.empty()) continue;
    // Where sources overlap, decode times could stand still or run backwards, so each is raised to
    // at least one tick after the one before: 100, 90, 95 becomes 100, 101, 102. Presentation
    // times stay as they are and the offsets computed later absorb the shift.
    for (std::size_t n = 1; n < kept.size(); ++n) {
      if (kept[n].dts <= kept[n - 1].dts) {
        const auto next = plus(kept[n - 1].dts, 1);
        if (!next) return fail(Incompatible{kept[n].source, kOutOfRange});
        kept[n].dts = *next;
      }
    }
    // The first sample in decode order need not be the first shown, so the earliest presentation
    // time is searched for.
    std::int64_t smallest = kept.front().pts;
    for (const auto& s : kept) smallest = std::min(smallest, s.pts);
    // The sample table counts media time from its first sample's decode time, so the media times
    // of the edits are taken relative to it.
    const std::int64_t first_dts = kept.front().dts;
    // An edit's length in movie units and its media time; nothing when either passes 64 bits.
    auto edit = [&](std::optional<std::int64_t> length, std::optional<std::int64_t> media) -> std::optional<mp4::Edit> {
      const auto units = length ? mp4::checked_rescale(*length, ts, plan.timescale) : std::nullopt;
      if (!units || !media) return std::nullopt;
      return mp4::Edit{static_cast<std::uint64_t>(std::max<std::int64_t>(0, *units)), *media};
    };
    std::vector<std::optional<mp4::Edit>> edits;
    // A track that begins after the trim gets an empty edit first, marked by media time -1, which
    // keeps it in step with the others. At 48 kHz with trim 0, first sample 4800 and limit 48000,
    // that is 4800 ticks of nothing and then 43200 ticks of media.
    if (trim < smallest) {
      edits.push_back(edit(minus(smallest, trim), -1));
      edits.push_back(edit(minus(limit, smallest), minus(smallest, first_dts)));
    } else {
      edits.push_back(edit(minus(limit, trim), minus(trim, first_dts)));
    }
    for (const auto& e : edits) {
      if (!e) return fail(Incompatible{kept.front().source, kOutOfRange});
      out.edits.push_back(*e);
    }
    // A length under one movie unit can round to 0, and such an edit would present nothing.
    std::erase_if(out.edits, [](const mp4::Edit& e) { return e.segment_duration == 0; });
    auto samples = sample_entries(kept);
    if (!samples) return fail(Incompatible{0, samples.error()});
    out.samples = std::move(*samples);
    plan.tracks.push_back(std::move(out));
    kept_tracks.push_back(std::move(kept));
  }

  // Payload: source by source, and within one source track by track.
  std::vector<std::size_t> next(plan.tracks.size(), 0);
  // Each track's cursor carries on from one source to the next, which relies on the kept samples
  // being grouped by source in ascending order, as the loop above appends them.
  for (std::size_t j = 0; j < sources.size(); ++j) {
    for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
      auto& kept = kept_tracks[t];
      auto& track = plan.tracks[t];
      std::size_t& n = next[t];
      while (n < kept.size() && kept[n].source == j) {
        const auto entry = kept[n].entry_index;
        // A chunk holds samples of one source and one sample entry; a change of either starts
        // another. Its offset counts from the start of the payload, not of the file.
        mp4::Chunk chunk{plan.payload_size, static_cast<std::uint32_t>(n), 0};
        while (n < kept.size() && kept[n].source == j && kept[n].entry_index == entry) {
          const auto& s = kept[n];
          // Samples that lie next to each other in the source are copied as one range: 200 bytes
          // at 1000 and 300 bytes at 1200 become 500 bytes at 1000. This may span chunks and
          // tracks, since the payload is laid out in the same order as the copies.
          if (!plan.copies.empty() && plan.copies.back().source == j &&
              plan.copies.back().offset + plan.copies.back().length == s.offset) {
            plan.copies.back().length += s.size;
          } else {
            plan.copies.push_back(CopyRange{j, s.offset, s.size});
          }
          plan.payload_size += s.size;
          ++chunk.sample_count;
          ++n;
        }
        track.chunks.push_back(chunk);
      }
    }
  }
  return plan;
}

// All bytes go to "<output>.part", which takes the final name only after it is synced, closed and
// read back. A failure up to and including the rename removes the part and leaves whatever stood
// at the output untouched.
CutResult<CutOutcome> cut_into(const std::vector<Source>& sources, MediaTime start, MediaTime end,
                               CutPrecision precision, const std::filesystem::path& output,
                               const Progress& progress, const CancelFlag& cancel, const WriteOptions& options) {
  std::vector<mp4::Movie> movies;
  movies.reserve(sources.size());
  for (std::size_t j = 0; j < sources.size(); ++j) {
    auto movie = mp4::read_file(*sources[j].bytes);
    if (!movie) return fail(Read{j, std::move(movie.error())});
    movies.push_back(std::move(*movie));
  }
  std::vector<ParsedSource> parsed;
  for (std::size_t j = 0; j < sources.size(); ++j) parsed.push_back(ParsedSource{&movies[j], sources[j].start});
  auto plan = join_tracks(parsed, start, end, precision);
  if (!plan) return std::unexpected(plan.error());
  // The tables can be large and the plan no longer needs them. The pointers in parsed dangle from
  // here on.
  movies.clear();

  auto ops = ops_or_default(options);
  const auto part = with_suffix(output, ".part");
  (void)ops->remove(part);
  auto fd = ops->create_new(part, options.mode);
  if (!fd) return fail(Write{part, fd.error()});

  // Tells abandon whether the descriptor still has to be closed.
  bool open = true;
  auto abandon = [&](CutError error) -> CutResult<CutOutcome> {
    if (open) (void)ops->close(*fd);
    (void)ops->remove(part);
    return std::unexpected(std::move(error));
  };

  // What the file must read back as: every track of the plan, the range's length.
  read_back::Plan planned{{}, MediaTime{plan->end.value - plan->start.value}};
  // Has to come before the plan's tracks are moved into the output movie below.
  for (const auto& t : plan->tracks) planned.tracks.push_back(t.header.kind);

  BufferedFile file(*ops, *fd);
  mp4::OutputMovie movie{std::move(plan->tracks), plan->timescale};
  // The payload size is already known from the plan, so the header can be written first and the
  // file in one pass without seeking back.
  auto header = mp4::file_header(plan->ftyp, movie, plan->payload_size);
  if (!header) return abandon(CutError{Write{part, OsError{OsError::Kind::other, header.error().display()}}});
  if (auto w = file.write(*header); !w) return abandon(CutError{Write{part, w.error()}});
  // Taken before the header is cleared, as its size is part of the total.
  const std::uint64_t total = header->size() + plan->payload_size;
  header->clear();
  header->shrink_to_fit();

  std::uint64_t copied = 0;
  // At least 1, so that an empty payload does not divide by zero.
  const auto denominator = static_cast<double>(std::max<std::uint64_t>(plan->payload_size, 1));
  for (const auto& range : plan->copies) {
    for (std::uint64_t done = 0; done < range.length;) {
      // Looked at before each block; once the last block is copied a cancel no longer stops the
      // cut.
      if (cancel && cancel->load(std::memory_order_relaxed)) return abandon(CutError{Cancelled{}});
      // A range of 20 MiB, for example, is read as 8, 8 and 4 MiB, which bounds the memory held at
      // a time.
      const std::uint64_t len = std::min(kCopyBlock, range.length - done);
      auto bytes = sources[range.source].bytes->read_range(range.offset + done, range.offset + done + len);
      if (!bytes) return abandon(CutError{Read{range.source, std::move(bytes.error())}});
      if (auto w = file.write(*bytes); !w) return abandon(CutError{Write{part, w.error()}});
      done += len;
      copied += len;
      // Counts copied bytes alone, so it reaches 1.0 before the sync, the read-back and the
      // rename.
      if (progress) progress(static_cast<float>(static_cast<double>(copied) / denominator));
    }
  }
  // The last bytes may still sit in the buffer, and syncing before this would miss them.
  if (auto f = file.flush(); !f) return abandon(CutError{Write{part, f.error()}});
  if (auto s = ops->sync(*fd); !s) return abandon(CutError{Write{part, s.error()}});
  // Cleared before the close, so that a failing close is not followed by a second one on the same
  // descriptor.
  open = false;
  if (auto c = ops->close(*fd); !c) return abandon(CutError{Write{part, c.error()}});
  // Reads the part but reports under the output's name, while the part can still be dropped.
  if (auto checked = read_back::check_mp4(mp4::FileSource(part), output, planned); !checked)
    return abandon(CutError{std::move(checked.error())});
  if (auto r = ops->rename(part, output); !r) return abandon(CutError{Write{output, r.error()}});
  // The clip is reported ready only once its name survives a power cut.
  if (auto d = ops->sync_directory(folder_of(output)); !d) return fail(Write{output, d.error()});
  // A failed folder sync above returns without removing anything, because the file already bears
  // its final name. The start given back is the effective one, which may differ from the start
  // asked for.
  return CutOutcome{output, plan->start, plan->end, total};
}

// Gives each segment a byte source over the shared store and its own start as its place in the
// session; the order of the segments is the order of joining.
CutResult<CutOutcome> cut(std::shared_ptr<store::SegmentStore> store, const std::vector<index::SegmentInfo>& segments,
                          MediaTime start, MediaTime end, CutPrecision precision,
                          const std::filesystem::path& output, const Progress& progress, const CancelFlag& cancel,
                          const WriteOptions& options) {
  std::vector<Source> sources;
  sources.reserve(segments.size());
  for (const auto& s : segments) {
    sources.push_back(
        Source{std::make_shared<mp4::SegmentByteSource>(store, SegmentKey{s.session_id, s.seq}), s.start});
  }
  return cut_into(sources, start, end, precision, output, progress, cancel, options);
}

// The file is one source placed at origin, and start and end are on that same clock: with an
// origin of 60 s, a start of 65 s lies 5 s into the file.
CutResult<CutOutcome> cut_file(const std::filesystem::path& file, MediaTime origin, MediaTime start, MediaTime end,
                               CutPrecision precision, const std::filesystem::path& output,
                               const Progress& progress, const CancelFlag& cancel, const WriteOptions& options) {
  return cut_into({Source{std::make_shared<mp4::FileSource>(file), origin}}, start, end, precision, output, progress,
                  cancel, options);
}

// Writes to "<path>.tmp" and renames it over the path once synced and closed, so a failure before
// the rename leaves an earlier file as it was.
std::expected<void, IoFailure> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                 files::FileOps* given) {
  files::PosixFileOps posix;
  files::FileOps& ops = given ? *given : posix;
  if (!path.parent_path().empty()) {
    auto made = ops.create_directory(path.parent_path(), files::kFootageFolderMode);
    // A folder that is already there is the normal case and not a failure.
    if (!made && made.error().kind != OsError::Kind::already_exists) {
      return std::unexpected(IoFailure{path.parent_path(), made.error()});
    }
  }
  const auto temp = with_suffix(path, ".tmp");
  (void)ops.remove(temp);
  auto fd = ops.create_new(temp, files::kFootageFileMode);
  if (!fd) return std::unexpected(IoFailure{temp, fd.error()});
  // The caller says which path the error names and whether the descriptor is still open; after an
  // attempted close it must not be closed again.
  auto abandon = [&](const std::filesystem::path& named, OsError e, bool close) {
    if (close) (void)ops.close(*fd);
    (void)ops.remove(temp);
    return std::unexpected(IoFailure{named, std::move(e)});
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    auto n = ops.write(*fd, rest);
    if (!n) return abandon(temp, n.error(), true);
    if (*n == 0) return abandon(temp, OsError{OsError::Kind::other, "failed to write whole buffer"}, true);
    rest.remove_prefix(*n);
  }
  if (auto s = ops.sync(*fd); !s) return abandon(temp, s.error(), true);
  if (auto c = ops.close(*fd); !c) return abandon(temp, c.error(), false);
  if (auto r = ops.rename(temp, path); !r) return abandon(path, r.error(), false);
  // The rename has happened by now, so on this error the new file stays in place and there is no
  // temporary one to remove.
  if (auto d = ops.sync_directory(folder_of(path)); !d) return std::unexpected(IoFailure{path, d.error()});
  return {};
}

}  // namespace ovist_engine::cut
