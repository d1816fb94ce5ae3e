// MP4 reading: top-level walk, moov parsing and the sample tables. Only box headers, ftyp and
// moov are read, the headers a page at a time through one open file; per-sample tables are sized
// from the sample count only after that count, and the counts of the tracks before it, have been
// checked against what the file can hold.
#include "engine/mp4/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "../debug_form.h"
#include "../overload.h"
#include "media_times.h"
#include "runtime/checked.h"
#include "runtime/files/footage_file.h"

namespace ovist_engine::mp4 {
namespace {

// No bounds check: the caller must know that four bytes follow `at`. The bytes are read as
// unsigned because a plain char of 0x80 or more could be negative and spoil the upper bits. 00 00
// 01 02 gives 258.
std::uint32_t be32(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// Needs eight bytes from `at`, high half first.
std::uint64_t be64(std::string_view b, std::size_t at) {
  return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

Mp4Error malformed(std::string m) { return Mp4Error{Malformed{std::move(m)}}; }
Mp4Error missing(std::string box) { return Mp4Error{Missing{std::move(box)}}; }
Mp4Error truncated(std::string box) { return Mp4Error{Truncated{std::move(box)}}; }

// Exactly the bytes start..end of an open file.
Mp4Result<std::string> read_fd(int fd, const std::filesystem::path& path, std::uint64_t start, std::uint64_t end) {
  // An end at or before the start gives an empty string and no read, instead of a wrapped length.
  std::string out(end > start ? end - start : 0, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads through one
    // descriptor do not depend on their order.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(start + done));
    // A signal interrupted the call before it read anything, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `end`. errno says nothing in that case, so the error is
    // made by hand; a short result is not returned.
    if (n <= 0) {
      const int err = n < 0 ? errno : 0;
      return std::unexpected(Mp4Error{
          Io{path, err ? OsError::from_errno(err) : OsError{OsError::Kind::other, "failed to fill whole buffer"}}});
    }
    // pread may return less than asked; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Top-level box headers are read a page at a time: a file of many small boxes costs one read a
// page, not one a box.
constexpr std::uint64_t kHeaderWindow = 4096;

// Views into the bytes of the parent box, not copies: they are good only as long as that buffer
// lives unchanged. `whole` includes the header, `payload` starts after it.
struct BoxRef {
  std::string_view payload;
  std::string_view whole;
  std::uint64_t size = 0;
  std::string_view type;
};

// Splits a payload into the boxes lying side by side in it, without descending. 24 bytes with
// sizes 16 and 8 give two boxes, with payloads of 8 and 0 bytes. Fewer than 8 bytes left at the
// end are ignored.
Mp4Result<std::vector<BoxRef>> children(std::string_view payload) {
  std::vector<BoxRef> out;
  const std::size_t n = payload.size();
  std::size_t o = 0;
  while (o + 8 <= n) {
    const std::uint32_t s = be32(payload, o);
    const auto type = payload.substr(o + 4, 4);
    std::uint64_t size = s;
    std::size_t header = 8;
    // Size 0 means that the box runs to the end of its parent.
    if (s == 0) {
      size = n - o;
    } else if (s == 1) {
      if (n - o < 16) return std::unexpected(truncated("child"));
      size = be64(payload, o + 8);
      header = 16;
      // A 64-bit size counts its own 16-byte header; anything less would wrap `size - header`
      // below.
      if (size < 16) return std::unexpected(truncated(box_name(type)));
    } else if (s < 8) {
      return std::unexpected(truncated(box_name(type)));
    }
    // Compared with what is left instead of adding to `o`, since a 64-bit size could overflow the
    // sum. Together with the lower limits above it keeps each step forward and inside the payload.
    if (size > n - o) return std::unexpected(truncated(box_name(type)));
    out.push_back(BoxRef{payload.substr(o + header, size - header), payload.substr(o, size), size, type});
    o += size;
  }
  return out;
}

// The first match wins. The pointer leads into `boxes`, so that vector must outlive its use.
const BoxRef* find(const std::vector<BoxRef>& boxes, std::string_view type) {
  for (const auto& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

// For boxes the reader cannot do without: absence becomes a Missing error that names the box.
Mp4Result<const BoxRef*> find_child(const std::vector<BoxRef>& boxes, std::string_view type) {
  if (const auto* b = find(boxes, type)) return b;
  return std::unexpected(missing(std::string(type)));
}

// Unpacks a result into a new variable or returns its error from the enclosing function. It
// expands to several statements, so it cannot be the body of an `if` without braces, and `var`
// must be new in its scope.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// The same early return for results whose value is not needed, including a field that is read just
// to step over it. The do-while makes it one statement and keeps `r_` local.
#define TRY_VOID(expr)                        \
  do {                                        \
    auto r_ = (expr);                         \
    if (!r_) return std::unexpected(r_.error()); \
  } while (0)

// `__extension__` keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using Wide = __int128;

// The lowest 64-bit value is left out, so the negative of whatever passes is a 64-bit number too.
bool fits64(Wide v) {
  constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
  return v <= kMax && v >= -kMax;
}
// Whether `ticks` of `from` per second, and the same time in units of `to`, are both 64-bit numbers.
bool fits_rescaled(Wide ticks, std::uint32_t from, std::uint32_t to) {
  // The first test must come first: it bounds `ticks`, so the product with a 32-bit rate stays
  // within 128 bits. The 1 added covers the rounding up that `rescale` may do. `from` must not be
  // 0.
  return fits64(ticks) && fits64((ticks < 0 ? -ticks : ticks) * to / from + 1);
}

// Finds how far the samples move on the timeline: the empty edits at the front push them later,
// the media time of the first real edit pulls them earlier. With 500 empty ticks at movie rate
// 1000, media rate 48000 and a media time of 1024, the shift is 24000 - 1024 = 22976. Entries
// after that first real edit are not read.
Mp4Result<std::int64_t> parse_elst(std::string_view payload, std::uint32_t movie_ts, std::uint32_t media_ts) {
  BoxReader r(payload, "elst");
  if (payload.size() < 8) return std::unexpected(r.truncated());
  const std::uint8_t version = static_cast<std::uint8_t>(payload[0]);
  const std::uint32_t count = be32(payload, 4);
  r.seek(8);
  std::int64_t empty = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t duration = 0;
    std::int64_t media_time = 0;
    if (version == 1) {
      // Checked on each pass, so a large false count stops at the end of the payload.
      if (r.remaining() < 20) return std::unexpected(r.truncated());
      TRY(d, r.read_u64());
      TRY(m, r.read_u64());
      duration = d;
      media_time = static_cast<std::int64_t>(m);
    } else {
      if (r.remaining() < 12) return std::unexpected(r.truncated());
      TRY(d, r.read_u32());
      TRY(m, r.read_u32());
      duration = d;
      // The signed 32-bit cast turns 0xFFFFFFFF into -1, so the empty-edit test below works for
      // both versions.
      media_time = static_cast<std::int32_t>(m);
    }
    TRY_VOID(r.skip(4));
    if (media_time == -1) {
      // The sum is taken in 128 bits before it is stored, as a version 1 duration may fill all 64.
      // It must also survive conversion to the media rate, because `rescale` below does not check.
      if (!fits_rescaled(Wide{empty} + duration, movie_ts, media_ts)) return std::unexpected(malformed("edit list out of range"));
      empty += static_cast<std::int64_t>(duration);
      continue;
    }
    const Wide shift = Wide{rescale(empty, movie_ts, media_ts)} - media_time;
    if (!fits64(shift)) return std::unexpected(malformed("edit list out of range"));
    // The first edit that is not empty settles the shift.
    return static_cast<std::int64_t>(shift);
  }
  // Reached when the list has only empty edits, or none at all, which gives 0.
  return rescale(empty, movie_ts, media_ts);
}

// Every sample's presentation time and end, edit shift included, must be a 64-bit number of ticks
// and lie within kMaxMediaTime microseconds either way: the cut, the pieces, the exports and the
// derivatives compute with them, and add a segment's place in the session to them.
Mp4Result<void> check_times(const Track& track) {
  if (track.samples.empty()) return {};
  // Starting from a Wide makes the whole sum 128-bit, so extreme shifts and offsets cannot wrap
  // before they are judged.
  auto time = [&](const Sample& s) { return Wide{track.edit_shift} + s.dts + s.composition_offset; };
  Wide low = time(track.samples[0]), high = low;
  for (const auto& s : track.samples) {
    // The earliest start and the latest end bound all samples, since durations are not negative;
    // two checks then cover the track.
    low = std::min(low, time(s));
    high = std::max(high, time(s) + s.duration);
  }
  const auto ts = track.header.timescale;
  auto within = [&](Wide ticks) {
    // Must precede the cast to 64 bits and the unchecked `rescale` on the next line.
    if (!fits_rescaled(ticks, ts, 1'000'000)) return false;
    return within_media_time(rescale(static_cast<std::int64_t>(ticks), ts, 1'000'000));
  };
  if (!within(low) || !within(high))
    return std::unexpected(malformed(fmt::format("track {} times out of range", track.header.track_id)));
  return {};
}

// Returns the sample entries as owned copies of whole boxes, headers included, so they outlive the
// moov buffer. Their order matters: a sample's entry index points into this list.
Mp4Result<std::vector<std::string>> parse_stsd(std::string_view payload) {
  if (payload.size() < 8) return std::unexpected(truncated("stsd"));
  const std::uint32_t declared = be32(payload, 4);
  if (declared > kMaxSampleEntries)
    return std::unexpected(malformed(fmt::format("stsd declares {} entries, more than {}", declared, kMaxSampleEntries)));
  TRY(boxes, children(payload.substr(8)));
  // The count must match exactly, as the sample tables refer to entries by number.
  if (boxes.size() != declared) {
    return std::unexpected(malformed(fmt::format("stsd declares {} entries, has {}", declared, boxes.size())));
  }
  std::vector<std::string> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.emplace_back(b.whole);
  return out;
}

// The entries of a table box after version/flags and its count: `width` u32 values each.
template <std::size_t Width>
Mp4Result<std::vector<std::array<std::uint32_t, Width>>> read_entries(std::string_view payload, std::string_view name) {
  BoxReader r(payload, std::string(name));
  TRY_VOID(r.skip(4));
  TRY(count, r.read_u32());
  std::vector<std::array<std::uint32_t, Width>> out;
  // Sized once when the payload holds them all; otherwise the reads below find it cut short.
  if (std::uint64_t{count} * Width * 4 <= payload.size() - std::min<std::size_t>(payload.size(), 8)) out.reserve(count);
  // A count beyond what the payload holds ends at the first failed read, so the work is bounded by
  // the payload and not by the count.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint32_t, Width> e{};
    for (auto& v : e) {
      TRY(x, r.read_u32());
      v = x;
    }
    out.push_back(e);
  }
  return out;
}

// A table of 64-bit values, which co64 uses for its chunk offsets.
Mp4Result<std::vector<std::uint64_t>> read_entries64(std::string_view payload) {
  BoxReader r(payload, "co64");
  TRY_VOID(r.skip(4));
  TRY(count, r.read_u32());
  std::vector<std::uint64_t> out;
  if (std::uint64_t{count} * 8 <= payload.size() - std::min<std::size_t>(payload.size(), 8)) out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY(x, r.read_u64());
    out.push_back(x);
  }
  return out;
}

// The sample count of a `trak` payload's `stsz`, when it has one whose count the file can hold on
// its own; `parse_trak` reports every other case.
std::optional<std::uint32_t> declared_samples(std::string_view trak, std::uint64_t file_size) {
  const BoxRef* box = nullptr;
  std::string_view payload = trak;
  // Follows the nesting down to stsz. `payload` views the track's bytes, not `boxes`, so it stays
  // valid when that vector goes at the end of a pass.
  for (std::string_view type : {"mdia", "minf", "stbl", "stsz"}) {
    auto boxes = children(payload);
    if (!boxes || !(box = find(*boxes, type))) return std::nullopt;
    payload = box->payload;
  }
  if (payload.size() < 12) return std::nullopt;
  const std::uint32_t constant = be32(payload, 4), n = be32(payload, 8);
  // With a common size the samples must fit in the file; otherwise each needs a 4-byte size entry
  // in the box. Both products are of 32-bit numbers in 64 bits and cannot wrap.
  const bool fits = constant != 0 ? std::uint64_t{n} * constant <= file_size : std::uint64_t{n} * 4 <= payload.size() - 12;
  if (!fits) return std::nullopt;
  return n;
}

// The samples of all tracks together, checked before any track's tables are built: however many
// tracks share the file's data, each sample takes at least one byte of the file.
Mp4Result<void> check_declared_samples(const std::vector<BoxRef>& moov, std::uint64_t file_size) {
  std::uint64_t declared = 0;
  for (const auto& b : moov) {
    if (b.type != "trak") continue;
    // Tracks without a usable count add 0 here and meet their error in parse_trak.
    declared += declared_samples(b.payload, file_size).value_or(0);
    // Tested after each addition. In a file of 1000 bytes, two tracks of 600 one-byte samples each
    // pass alone, but the sum of 1200 is refused.
    if (declared > file_size)
      return std::unexpected(malformed(fmt::format("the tracks declare {} samples, more than the file holds", declared)));
    if (declared > kMaxSamples)
      return std::unexpected(malformed(fmt::format("the tracks declare {} samples, more than {}", declared, kMaxSamples)));
  }
  return {};
}

// One value a sample, given as runs of (count, value) entries: each sample's is looked up in turn,
// so no table of one value a sample is made.
template <std::size_t Width>
class Runs {
 public:
  // Keeps a reference: the entry table must outlive this object. Calls must go sample by sample,
  // as there is no way back.
  explicit Runs(const std::vector<std::array<std::uint32_t, Width>>& entries) : entries_(entries) {}
  // The value of the next sample, or `fallback` past the last run.
  std::uint32_t next(std::uint32_t fallback) {
    // A loop rather than a test, so runs with a count of 0 are skipped. Runs (2,10), (0,5), (1,20)
    // give 10, 10, 20 and then the fallback.
    while (at_ < entries_.size() && used_ == entries_[at_][0]) {
      ++at_;
      used_ = 0;
    }
    if (at_ == entries_.size()) return fallback;
    ++used_;
    return entries_[at_][1];
  }

 private:
  const std::vector<std::array<std::uint32_t, Width>>& entries_;
  // The current run; `used_` counts the samples already taken from it.
  std::size_t at_ = 0;
  std::uint32_t used_ = 0;
};

// The track's samples, built once at their count: the tables are read where they lie and their
// runs followed, so what a track holds is its samples (32 bytes each) and its tables' entries.
Mp4Result<std::vector<Sample>> sample_tables(const std::vector<BoxRef>& stbl, std::uint64_t file_size,
                                             std::size_t entry_count) {
  TRY(stsz, find_child(stbl, "stsz"));
  BoxReader sz(stsz->payload, "stsz");
  if (stsz->payload.size() < 12) return std::unexpected(sz.truncated());
  const std::uint32_t constant = be32(stsz->payload, 4);
  const std::uint32_t n = be32(stsz->payload, 8);
  // Refuse a count the file cannot hold before anything is sized from it.
  const bool impossible = constant != 0 ? std::uint64_t{n} * constant > file_size
                                        : std::uint64_t{n} * 4 > stsz->payload.size() - 12;
  // Without a common size, the size table itself is cut short; with one, the samples would exceed
  // the file. Hence the two different errors.
  if (impossible && n > 0) {
    if (constant == 0) return std::unexpected(sz.truncated());
    return std::unexpected(malformed(fmt::format("stsz declares {} samples, more than the file holds", n)));
  }
  const std::string_view sizes = stsz->payload.substr(12);
  // Reads without a bounds check and relies on the count test above: `i` must be below `n`.
  auto size_of = [&](std::uint32_t i) { return constant != 0 ? constant : be32(sizes, std::size_t{i} * 4); };

  TRY(stts, find_child(stbl, "stts"));
  TRY(stts_entries, read_entries<2>(stts->payload, "stts"));
  std::uint64_t produced = 0;
  // Summed in 64 bits, so large run counts cannot wrap round to match `n`. Runs (2,1024) and
  // (1,512) cover 3 samples.
  for (const auto& [count, delta] : stts_entries) produced += count;
  if (produced != n) return std::unexpected(malformed(fmt::format("stts covers {} of {} samples", produced, n)));

  std::vector<std::array<std::uint32_t, 2>> ctts_entries;
  // ctts is optional: without it the list stays empty and the composition offsets fall back to 0.
  if (const auto* ctts = find(stbl, "ctts")) {
    TRY(entries, read_entries<2>(ctts->payload, "ctts"));
    ctts_entries = std::move(entries);
  }

  // With no stss box every sample counts as sync. Once the box is there, even with no entries,
  // only the listed samples do.
  std::vector<bool> sync(n, true);
  if (const auto* stss = find(stbl, "stss")) {
    TRY(entries, read_entries<1>(stss->payload, "stss"));
    sync.assign(n, false);
    for (const auto& [number] : entries) {
      // Sample numbers count from 1, so 0 would wrap in the index below. A number listed twice
      // merely sets its flag again.
      if (number == 0 || number > n) {
        return std::unexpected(malformed(fmt::format("stss refers to sample {} of {}", number, n)));
      }
      sync[number - 1] = true;
    }
  }

  std::vector<std::uint64_t> chunks;
  // The chunk offsets come in 32 or 64 bits; stco is used if both boxes are there.
  if (const auto* stco = find(stbl, "stco")) {
    TRY(entries, read_entries<1>(stco->payload, "stco"));
    chunks.reserve(entries.size());
    for (const auto& [o] : entries) chunks.push_back(o);
  } else if (const auto* co64 = find(stbl, "co64")) {
    TRY(entries, read_entries64(co64->payload));
    chunks = std::move(entries);
  } else {
    return std::unexpected(missing("stco"));
  }
  const auto chunk_count = static_cast<std::uint32_t>(chunks.size());

  TRY(stsc, find_child(stbl, "stsc"));
  TRY(stsc_entries, read_entries<3>(stsc->payload, "stsc"));

  std::vector<Sample> samples;
  samples.reserve(n);
  // Both follow their tables in step with `i`: each is asked once per sample, in the same order as
  // the samples are built.
  Runs<2> durations(stts_entries), offsets(ctts_entries);
  std::uint32_t i = 0;
  std::uint64_t dts = 0;
  // A sample naming an entry that stsd lacks is judged once the tables themselves hold together,
  // so a fault of the tables decides the error when both are wrong.
  std::optional<std::uint32_t> missing_entry;
  // An entry holds from its first chunk up to the next entry's first, and the last one to the
  // final chunk. With 5 chunks, (1,3,1) and (4,2,1) put 3 samples in each of chunks 1 to 3 and 2
  // in each of 4 and 5, 13 in all.
  for (std::size_t k = 0; k < stsc_entries.size(); ++k) {
    const auto [first, per_chunk, description] = stsc_entries[k];
    const std::uint32_t next_first = k + 1 < stsc_entries.size() ? stsc_entries[k + 1][0] : chunk_count + 1;
    // Chunks and descriptions count from 1. A `first` of 0 wraps to the largest number and fails
    // the test, as does one greater than `next_first`; an equal one passes and covers no chunks.
    if (description == 0 || static_cast<std::uint32_t>(first - 1) >= next_first) {
      return std::unexpected(malformed("invalid stsc entry"));
    }
    for (std::uint32_t c = first; c < next_first; ++c) {
      // The next entry's first chunk comes from the file and may lie past the real chunks, so each
      // number is checked before it indexes `chunks`.
      if (c - 1 >= chunk_count) return std::unexpected(malformed(fmt::format("stsc refers to missing chunk {}", c)));
      std::uint64_t offset = chunks[c - 1];
      for (std::uint32_t s = 0; s < per_chunk; ++s) {
        // Also what stops a huge `per_chunk`: the loops build no more than `n` samples.
        if (i == n) return std::unexpected(malformed("chunks hold more samples than stsz"));
        // Remembers the first offender; the walk goes on so that table faults further along are
        // reported first.
        if (description - 1 >= entry_count && !missing_entry) missing_entry = description;
        const std::uint32_t size = size_of(i), duration = durations.next(0);
        // Whoever reads a sample reads up to its end: an end no 64-bit offset holds is refused here.
        const auto end = ovist_runtime::checked::add<std::uint64_t>(offset, size);
        if (!end) return std::unexpected(malformed(fmt::format("sample {} ends past 64 bits of offset", i + 1)));
        // Composition offsets are taken as signed, so 0xFFFFFFFF means one tick earlier. A ctts
        // that covers too few samples gives the rest an offset of 0.
        samples.push_back(Sample{offset, dts, size, duration, static_cast<std::int32_t>(offsets.next(0)),
                                 static_cast<std::uint16_t>(description - 1), sync[i]});
        // Samples within a chunk lie back to back; the next chunk starts again from its own
        // offset.
        offset = *end;
        // Cannot wrap: at most 2^32 - 1 samples of at most 2^32 - 1 ticks stay below 2^64.
        dts += duration;
        ++i;
      }
    }
  }
  // With the test for too many inside the loop, this makes the chunks hold exactly `n` samples.
  if (i < n) return std::unexpected(malformed(fmt::format("chunks hold {} of {} samples", i, n)));
  if (missing_entry)
    return std::unexpected(malformed(fmt::format("sample refers to missing sample entry {}", *missing_entry)));
  return samples;
}

// The order of steps matters: mdhd gives the timescale that the edit list needs, stsd the entry
// count that the sample tables are checked against, and the time check needs the shift and the
// samples together. `movie_ts` must not be 0.
Mp4Result<Track> parse_trak(std::string_view payload, std::uint32_t movie_ts, std::uint64_t file_size) {
  TRY(boxes, children(payload));
  Track track;
  TRY(tkhd, find_child(boxes, "tkhd"));
  {
    BoxReader r(tkhd->payload, "tkhd");
    if (tkhd->payload.size() < 4) return std::unexpected(r.truncated());
    const std::uint8_t version = static_cast<std::uint8_t>(tkhd->payload[0]);
    // Version 1 stores its two leading times in 64 bits instead of 32, which puts the track id at
    // byte 20 instead of 12.
    r.seek(version == 1 ? 20 : 12);
    // Must follow the seek at once: the reader subtracts its position from the size, and a
    // position past the end would wrap that.
    if (tkhd->payload.size() < r.position()) return std::unexpected(r.truncated());
    TRY(id, r.read_u32());
    track.header.track_id = id;
    TRY_VOID(r.skip(4));
    // The duration, again 8 or 4 bytes by version.
    TRY_VOID(r.skip(version == 1 ? 8 : 4));
    TRY_VOID(r.skip(8));
    TRY_VOID(r.read_u16());
    TRY(group, r.read_u16());
    TRY(volume, r.read_u16());
    // Two reserved bytes and the 36-byte matrix, which is not used here.
    TRY_VOID(r.skip(38));
    TRY(width, r.read_u32());
    TRY(height, r.read_u32());
    track.header.alternate_group = group;
    track.header.volume = volume;
    track.header.width = width;
    track.header.height = height;
  }
  TRY(mdia, find_child(boxes, "mdia"));
  TRY(mdia_boxes, children(mdia->payload));
  TRY(mdhd, find_child(mdia_boxes, "mdhd"));
  {
    BoxReader r(mdhd->payload, "mdhd");
    TRY(version, r.read_u8());
    TRY_VOID(r.skip(3));
    TRY_VOID(r.skip(version == 1 ? 16 : 8));
    TRY(ts, r.read_u32());
    TRY_VOID(r.skip(version == 1 ? 8 : 4));
    TRY(language, r.read_u16());
    // Zero is refused before the timescale is stored, as the edit list and the time check divide
    // by it.
    if (ts == 0) return std::unexpected(malformed(fmt::format("track {} timescale is zero", track.header.track_id)));
    track.header.timescale = ts;
    track.header.language = language;
  }
  TRY(hdlr, find_child(mdia_boxes, "hdlr"));
  {
    BoxReader r(hdlr->payload, "hdlr");
    TRY_VOID(r.skip(8));
    TRY(handler, r.read_fourcc());
    track.header.handler = handler;
    const std::string_view h(reinterpret_cast<const char*>(handler.data()), 4);
    track.header.kind = h == "vide" ? HandlerKind::Video : h == "soun" ? HandlerKind::Audio : HandlerKind::Other;
  }
  // Without an edit list the shift keeps its initial value.
  if (const auto* edts = find(boxes, "edts")) {
    TRY(edts_boxes, children(edts->payload));
    if (const auto* elst = find(edts_boxes, "elst")) {
      TRY(shift, parse_elst(elst->payload, movie_ts, track.header.timescale));
      track.edit_shift = shift;
    }
  }
  TRY(minf, find_child(mdia_boxes, "minf"));
  TRY(minf_boxes, children(minf->payload));
  TRY(stbl, find_child(minf_boxes, "stbl"));
  TRY(stbl_boxes, children(stbl->payload));
  TRY(stsd, find_child(stbl_boxes, "stsd"));
  TRY(entries, parse_stsd(stsd->payload));
  track.entries = std::move(entries);
  TRY(samples, sample_tables(stbl_boxes, file_size, track.entries.size()));
  track.samples = std::move(samples);
  // Last, as it needs the timescale, the shift and all samples in place.
  TRY_VOID(check_times(track));
  return track;
}

}  // namespace

// Makes a box type fit for an error text, since a damaged file can hold any bytes there. A space
// is replaced too: "url " becomes "url?".
std::string box_name(std::string_view type) {
  std::string out;
  for (char c : type) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 33 && u <= 126) ? c : '?';
  }
  return out;
}

std::string kind_text(const TrackHeader& header) {
  switch (header.kind) {
    case HandlerKind::Video:
      return "Video";
    case HandlerKind::Audio:
      return "Audio";
    case HandlerKind::Other:
      break;
  }
  // The handler's bytes appear as numbers, so unprintable ones do no harm: "text" gives
  // Other([116, 101, 120, 116]).
  return fmt::format("Other([{}, {}, {}, {}])", header.handler[0], header.handler[1], header.handler[2],
                     header.handler[3]);
}

// A store failure speaks with its own text, with nothing put in front of it.
std::string Mp4Error::display() const {
  return std::visit(Overload{
                        [](const Truncated& e) { return fmt::format("{} box is truncated", e.box); },
                        [](const Missing& e) { return fmt::format("required {} box is missing", e.box); },
                        [](const Malformed& e) { return fmt::format("malformed MP4: {}", e.message); },
                        [](const Unsupported& e) { return fmt::format("unsupported MP4 feature: {}", e.feature); },
                        [](const StoreFailure& e) { return e.error.display(); },
                        [](const Io& e) { return fmt::format("i/o on {}", e.path.string()); },
                    },
                    value);
}

// display() already shows the store error itself, so only what lies below it is listed; for Io the
// system's message is added, as display() gives just the path.
std::vector<std::string> Mp4Error::causes() const {
  if (const auto* s = std::get_if<StoreFailure>(&value)) return s->error.causes();
  if (const auto* e = std::get_if<Io>(&value)) return {e->source.message};
  return {};
}

std::string Mp4Error::debug() const {
  return std::visit(Overload{
                        [](const Truncated& e) { return fmt::format("Truncated({})", debug::quote_text(e.box)); },
                        [](const Missing& e) { return fmt::format("Missing({})", debug::quote_text(e.box)); },
                        [](const Malformed& e) { return fmt::format("Malformed({})", debug::quote_text(e.message)); },
                        [](const Unsupported& e) { return fmt::format("Unsupported({})", debug::quote_text(e.feature)); },
                        [](const StoreFailure& e) { return fmt::format("Store({})", e.error.debug()); },
                        [](const Io& e) {
                          return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
                        },
                    },
                    value);
}

Mp4Result<std::string_view> BoxReader::take(std::size_t n) {
  // Compares with what is left, so a huge `n` cannot overflow a sum. This needs `pos_` to be
  // within the data. On failure the position does not move; the fixed-width reads below all go
  // through here and share that.
  if (n > data_.size() - pos_) return std::unexpected(truncated());
  auto out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}
Mp4Result<std::uint8_t> BoxReader::read_u8() {
  TRY(b, take(1));
  return static_cast<std::uint8_t>(b[0]);
}
Mp4Result<std::uint16_t> BoxReader::read_u16() {
  TRY(b, take(2));
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]));
}
Mp4Result<std::uint32_t> BoxReader::read_u32() {
  TRY(b, take(4));
  return be32(b, 0);
}
Mp4Result<std::uint64_t> BoxReader::read_u64() {
  TRY(b, take(8));
  return be64(b, 0);
}
Mp4Result<std::array<std::uint8_t, 4>> BoxReader::read_fourcc() {
  TRY(b, take(4));
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), b.data(), 4);
  return out;
}
// Takes 64 bits and compares before narrowing, so a large count is refused and not cut down to a
// small one.
Mp4Result<void> BoxReader::skip(std::uint64_t n) {
  if (n > data_.size() - pos_) return std::unexpected(truncated());
  pos_ += static_cast<std::size_t>(n);
  return {};
}

// Rounds to the nearest, halves away from zero, alike on both sides: from 2 to 1, 1 gives (1+1)/2
// = 1 and -1 gives -1. `from` must not be 0, and callers must know that the result fits in 64
// bits.
std::int64_t rescale(std::int64_t value, std::uint32_t from, std::uint32_t to) {
  const Wide product = static_cast<Wide>(value) * to;
  const Wide half = from / 2;
  if (product >= 0) return static_cast<std::int64_t>((product + half) / from);
  return static_cast<std::int64_t>(-((half - product) / from));
}

std::optional<std::int64_t> checked_rescale(std::int64_t value, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return std::nullopt;
  const Wide product = static_cast<Wide>(value) * to;
  const Wide half = from / 2;
  const Wide out = product >= 0 ? (product + half) / from : -((half - product) / from);
  // Judged while still in 128 bits; after the cast an overflow could not be seen. The largest
  // 64-bit value rescaled from 1 to 2 gives nothing.
  if (out > std::numeric_limits<std::int64_t>::max() || out < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return static_cast<std::int64_t>(out);
}

Mp4Result<std::uint64_t> FileSource::size() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return std::unexpected(Mp4Error{Io{path_, OsError::from_errno(errno)}});
  return static_cast<std::uint64_t>(st.st_size);
}

// Opens the file anew for each call; for many reads in a row open_for_reads opens it once.
Mp4Result<std::string> FileSource::read_range(std::uint64_t start, std::uint64_t end) const {
  auto file = ovist_runtime::files::open_footage(path_);
  if (!file) return std::unexpected(Mp4Error{Io{path_, std::move(file.error())}});
  return read_fd(file->get(), path_, start, end);
}

namespace {

// One file opened for the whole of a read.
class OpenFile final : public ByteSource {
 public:
  OpenFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The object owns the descriptor, which is why copying is ruled out: two copies would close it
  // twice.
  ~OpenFile() override { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  Mp4Result<std::uint64_t> size() const override {
    struct stat st {};
    // Asks the open descriptor, not the path, so the size belongs to the same file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd_, &st) != 0) return std::unexpected(Mp4Error{Io{path_, OsError::from_errno(errno)}});
    return static_cast<std::uint64_t>(st.st_size);
  }
  Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override {
    return read_fd(fd_, path_, start, end);
  }

 private:
  std::filesystem::path path_;
  int fd_;
};

}  // namespace

Mp4Result<std::unique_ptr<const ByteSource>> FileSource::open_for_reads() const {
  auto file = ovist_runtime::files::open_footage(path_);
  if (!file) return std::unexpected(Mp4Error{Io{path_, std::move(file.error())}});
  // release() hands the descriptor over, so that OpenFile alone closes it.
  return std::make_unique<const OpenFile>(path_, file->release());
}

Mp4Result<std::uint64_t> SegmentByteSource::size() const {
  auto s = store_->size(key_);
  // Store errors are wrapped whole, which lets the display, causes and debug forms above pass
  // through to them.
  if (!s) return std::unexpected(Mp4Error{StoreFailure{s.error()}});
  return *s;
}

Mp4Result<std::string> SegmentByteSource::read_range(std::uint64_t start, std::uint64_t end) const {
  auto b = store_->read_range(key_, start, end);
  if (!b) return std::unexpected(Mp4Error{StoreFailure{b.error()}});
  return std::move(*b);
}

// Walks the top-level boxes by their headers, keeps ftyp and moov, and then parses the moov into
// tracks. Media data is stepped over unread. If any track fails, the whole read fails.
Mp4Result<Movie> read_file(const ByteSource& whole) {
  TRY(opened, whole.open_for_reads());
  // A source may give no separate reader; then it is read directly. `opened` must stay in scope as
  // long as `source` is used.
  const ByteSource& source = opened ? *opened : whole;
  TRY(length, source.size());
  Movie movie;
  bool have_ftyp = false;
  std::string moov;
  bool have_moov = false;
  std::string window;
  std::uint64_t window_at = 0;
  std::uint64_t p = 0;
  // The first test keeps `length - 8` from wrapping on a tiny file. Fewer than 8 bytes left at the
  // end are ignored.
  while (length >= 8 && p <= length - 8) {
    const std::uint64_t header_end = std::min(length, p + 16);
    // A new page is read when the 16 bytes of a possible long header are not all in the window.
    // After a first box of 4090 bytes the header would end at 4106, past the page's 4096, so the
    // next page starts at 4090.
    if (p < window_at || header_end > window_at + window.size()) {
      TRY(page, source.read_range(p, std::min(length, p + kHeaderWindow)));
      window = std::move(page);
      window_at = p;
    }
    const std::string_view header = std::string_view(window).substr(p - window_at, header_end - p);
    if (header.size() < 8) return std::unexpected(truncated("top-level"));
    const std::uint32_t field = be32(header, 0);
    const std::string_view type = header.substr(4, 4);
    std::uint64_t size = field;
    std::uint64_t header_len = 8;
    if (field == 0) {
      size = length - p;
    } else if (field == 1) {
      if (header.size() < 16) return std::unexpected(truncated("top-level"));
      size = be64(header, 8);
      header_len = 16;
    }
    // The lower limit keeps the walk moving forward; the upper one subtracts, because `p + size`
    // could overflow with a 64-bit size.
    if (size < header_len || size > length - p) return std::unexpected(truncated(box_name(type)));
    if (type == "ftyp") {
      // ftyp is kept with its header, unlike moov, of which only the payload is taken. If either
      // occurs twice, the last one counts.
      TRY(whole_box, source.read_range(p, p + size));
      movie.ftyp = std::move(whole_box);
      have_ftyp = true;
    } else if (type == "moov") {
      TRY(payload, source.read_range(p + header_len, p + size));
      moov = std::move(payload);
      have_moov = true;
    } else if (type == "moof") {
      return std::unexpected(Mp4Error{Unsupported{"fragmented MP4 (moof)"}});
    }
    p += size;
  }
  if (!have_ftyp) return std::unexpected(missing("ftyp"));
  if (!have_moov) return std::unexpected(missing("moov"));

  // These boxes are views into `moov`, which must stay untouched until the last track is parsed.
  TRY(boxes, children(moov));
  TRY(mvhd, find_child(boxes, "mvhd"));
  {
    BoxReader r(mvhd->payload, "mvhd");
    if (mvhd->payload.size() < 4) return std::unexpected(r.truncated());
    const std::uint8_t version = static_cast<std::uint8_t>(mvhd->payload[0]);
    r.seek(4);
    TRY_VOID(r.skip(version == 1 ? 16 : 8));
    TRY(ts, r.read_u32());
    // The edit lists divide by this timescale.
    if (ts == 0) return std::unexpected(malformed("movie timescale is zero"));
    movie.timescale = ts;
  }
  // Must come before the loop, which builds the sample tables one track after another.
  TRY_VOID(check_declared_samples(boxes, length));
  for (const auto& b : boxes) {
    if (b.type != "trak") continue;
    TRY(track, parse_trak(b.payload, movie.timescale, length));
    movie.tracks.push_back(std::move(track));
  }
  return movie;
}

// Samples lie in decode order, so all of them are compared to find the extremes. At timescale 30,
// starts 0, 1, 2 of one tick each give start 0, last 66666 and end 100000.
std::optional<PresentationSpan> presentation_span(const Track& track) {
  if (track.samples.empty()) return std::nullopt;
  bool first = true;
  Wide start = 0, last = 0, end = 0;
  for (const auto& s : track.samples) {
    const Wide pts = Wide{track.edit_shift} + s.dts + s.composition_offset;
    const Wide stop = pts + s.duration;
    if (first) {
      start = last = pts;
      end = stop;
      first = false;
    } else {
      start = std::min(start, pts);
      last = std::max(last, pts);
      end = std::max(end, stop);
    }
  }
  // Truncated toward zero, as the decoders' clocks count.
  const Wide scale = track.header.timescale == 0 ? 1 : track.header.timescale;
  // Divides without rounding, so it can differ by a microsecond from sample_time_us: 2 ticks at 30
  // give 66666 here and 66667 there.
  auto us = [&](Wide ticks) { return static_cast<std::int64_t>(ticks * 1'000'000 / scale); };
  return PresentationSpan{us(start), us(last), us(end)};
}

std::int64_t sample_time_us(const Track& track, const Sample& sample) {
  // Plain 64-bit sums, which rely on the range check made when the track was parsed; a track built
  // in another way must keep to the same limits.
  const std::int64_t ticks =
      track.edit_shift + static_cast<std::int64_t>(sample.dts) + sample.composition_offset;
  return rescale(ticks, track.header.timescale, 1'000'000);
}

// `offset` is in microseconds and is added after the conversion. The times come in the order of
// the samples, not sorted.
std::vector<std::int64_t> sync_times(const Track& track, std::int64_t offset) {
  std::vector<std::int64_t> out;
  for (const auto& s : track.samples) {
    if (s.sync) out.push_back(sample_time_us(track, s) + offset);
  }
  return out;
}

// Returns the ids stored in the track headers, not positions in `movie.tracks`, in file order.
std::vector<std::uint32_t> audio_tracks(const Movie& movie) {
  std::vector<std::uint32_t> out;
  for (const auto& t : movie.tracks) {
    if (t.header.kind == HandlerKind::Audio) out.push_back(t.header.track_id);
  }
  return out;
}

}  // namespace ovist_engine::mp4
