// Building the moov box of a stream-copied file. Sizes are patched as each box closes; a box
// that would reach 4 GiB fails the build instead of wrapping its 32-bit size.
#include "engine/mp4/write.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

namespace ovist_engine::mp4 {
namespace {

// Serialises an OutputMovie into the big-endian header bytes of an MP4 file. build_moov writes the
// movie header and then one trak per track into a shared Buffer, whose open and close calls must
// nest, inner box closed first. file_header runs build_moov twice, because the chunk offsets
// inside the moov depend on the moov's own length, and then appends the mdat header, so the
// payload has to follow directly. An oversized box is noted while writing goes on and becomes an
// error once the moov is finished.
constexpr std::uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

class Buffer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void zeros(std::size_t n) { out_.append(n, '\0'); }
  void bytes(std::string_view b) { out_.append(b); }
  // The version takes the top byte and the flags the low 24 bits, so version 1 with flags 3 gives
  // 0x01000003. Flags wider than 24 bits would spill into the version.
  void version_flags(std::uint8_t version, std::uint32_t flags) { u32((std::uint32_t{version} << 24) | flags); }

  // Returns an index rather than a pointer, since later appends may reallocate the string. The
  // type must be four bytes long, because close reads it back from at + 4.
  std::size_t open(std::string_view type) {
    const auto at = out_.size();
    u32(0);
    bytes(type);
    return at;
  }
  // Patches the size of the box opened at `at`; remembers the first box at or above 4 GiB.
  void close(std::size_t at) {
    const std::uint64_t size = out_.size() - at;
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      // Inner boxes close before the ones around them, so keeping the first hit names the
      // innermost oversized box instead of moov. Its size field stays zero.
      if (!too_large_) too_large_ = BoxTooLarge{out_.substr(at + 4, 4), size};
      return;
    }
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>(size >> (24 - 8 * i));
  }

  std::string& text() { return out_; }
  const std::optional<BoxTooLarge>& too_large() const { return too_large_; }

 private:
  std::string out_;
  std::optional<BoxTooLarge> too_large_;
};

std::uint64_t media_sum(const OutputTrack& t) {
  std::uint64_t sum = 0;
  for (const auto& s : t.samples) sum += s.duration;
  return sum;
}

// Result is in movie ticks. Edit durations are in that timescale already and are summed as they
// are; without edits the media length is converted, so 90000 ticks at 30000 per second become 3000
// at a movie timescale of 1000.
std::uint64_t track_duration(const OutputTrack& t, std::uint32_t movie_ts) {
  if (!t.edits.empty()) {
    std::uint64_t sum = 0;
    for (const auto& e : t.edits) sum += e.segment_duration;
    return sum;
  }
  return static_cast<std::uint64_t>(rescale(static_cast<std::int64_t>(media_sum(t)), t.header.timescale, movie_ts));
}

// Run-length encodes one property of the samples. Only neighbours merge, which keeps decode order:
// 10, 10, 20, 10 gives (2, 10), (1, 20), (1, 10).
template <class T, class Key>
std::vector<std::pair<std::uint32_t, T>> runs(const std::vector<OutputSample>& samples, Key key) {
  std::vector<std::pair<std::uint32_t, T>> out;
  for (const auto& s : samples) {
    const T v = key(s);
    if (!out.empty() && out.back().second == v) {
      ++out.back().first;
    } else {
      out.emplace_back(1, v);
    }
  }
  return out;
}

// Writes the contents of a trak box that the caller opens and closes. The base is added to the
// chunk offsets and affects nothing else.
void write_trak(Buffer& b, const OutputTrack& t, std::uint32_t movie_ts, std::uint64_t base) {
  const auto& h = t.header;
  auto tkhd = b.open("tkhd");
  // Flags 3 mark the track as enabled and used in the movie. Version 1 makes the times and the
  // duration 64-bit.
  b.version_flags(1, 0x000003);
  b.u64(0);
  b.u64(0);
  b.u32(h.track_id);
  b.u32(0);
  b.u64(track_duration(t, movie_ts));
  b.zeros(8);
  b.u16(0);
  b.u16(h.alternate_group);
  b.u16(h.volume);
  b.u16(0);
  for (auto m : kMatrix) b.u32(m);
  // These fields are 16.16 fixed point in the format and are copied unchanged, so the header must
  // already hold them in that form.
  b.u32(h.width);
  b.u32(h.height);
  b.close(tkhd);

  if (!t.edits.empty()) {
    auto edts = b.open("edts");
    auto elst = b.open("elst");
    b.version_flags(1, 0);
    b.u32(static_cast<std::uint32_t>(t.edits.size()));
    for (const auto& e : t.edits) {
      b.u64(e.segment_duration);
      // The cast keeps the two's complement bits, so a media time of -1, an empty edit, comes out
      // as eight 0xFF bytes.
      b.u64(static_cast<std::uint64_t>(e.media_time));
      b.u16(1);
      b.u16(0);
    }
    b.close(elst);
    b.close(edts);
  }

  auto mdia = b.open("mdia");
  auto mdhd = b.open("mdhd");
  b.version_flags(1, 0);
  b.u64(0);
  b.u64(0);
  b.u32(h.timescale);
  b.u64(media_sum(t));
  b.u16(h.language);
  b.u16(0);
  b.close(mdhd);

  auto hdlr = b.open("hdlr");
  b.version_flags(0, 0);
  b.u32(0);
  std::string_view name;
  switch (h.kind) {
    case HandlerKind::Video:
      b.bytes("vide");
      name = "VideoHandler";
      break;
    case HandlerKind::Audio:
      b.bytes("soun");
      name = "SoundHandler";
      break;
    case HandlerKind::Other:
      b.bytes(std::string_view(reinterpret_cast<const char*>(h.handler.data()), 4));
      name = "DataHandler";
      break;
  }
  b.zeros(12);
  b.bytes(name);
  b.u8(0);
  b.close(hdlr);

  auto minf = b.open("minf");
  if (h.kind == HandlerKind::Video) {
    auto vmhd = b.open("vmhd");
    b.version_flags(0, 1);
    b.zeros(8);
    b.close(vmhd);
  } else if (h.kind == HandlerKind::Audio) {
    auto smhd = b.open("smhd");
    b.version_flags(0, 0);
    b.u16(0);
    b.u16(0);
    b.close(smhd);
  } else {
    auto nmhd = b.open("nmhd");
    b.version_flags(0, 0);
    b.close(nmhd);
  }
  auto dinf = b.open("dinf");
  auto dref = b.open("dref");
  b.version_flags(0, 0);
  b.u32(1);
  auto url = b.open("url ");
  // Flag 1 says the media is in this same file, so no location string follows.
  b.version_flags(0, 1);
  b.close(url);
  b.close(dref);
  b.close(dinf);

  auto stbl = b.open("stbl");
  auto stsd = b.open("stsd");
  b.version_flags(0, 0);
  b.u32(static_cast<std::uint32_t>(t.entries.size()));
  // Each entry is copied verbatim and must therefore be a complete box with its own size and type.
  for (const auto& e : t.entries) b.bytes(e);
  b.close(stsd);

  auto stts = b.open("stts");
  b.version_flags(0, 0);
  const auto duration_runs = runs<std::uint32_t>(t.samples, [](const OutputSample& s) { return s.duration; });
  b.u32(static_cast<std::uint32_t>(duration_runs.size()));
  for (const auto& [n, d] : duration_runs) {
    b.u32(n);
    b.u32(d);
  }
  b.close(stts);

  // One pass decides which optional tables are needed. A track without samples gets neither ctts
  // nor stss.
  bool any_offset = false;
  bool negative = false;
  bool all_sync = true;
  for (const auto& s : t.samples) {
    any_offset |= s.composition_offset != 0;
    negative |= s.composition_offset < 0;
    all_sync &= s.sync;
  }
  if (any_offset) {
    auto ctts = b.open("ctts");
    // Version 1 declares the offsets signed; under version 0 a negative one would be read as a
    // huge positive value.
    b.version_flags(negative ? 1 : 0, 0);
    const auto offset_runs = runs<std::int32_t>(t.samples, [](const OutputSample& s) { return s.composition_offset; });
    b.u32(static_cast<std::uint32_t>(offset_runs.size()));
    for (const auto& [n, o] : offset_runs) {
      b.u32(n);
      b.u32(static_cast<std::uint32_t>(o));
    }
    b.close(ctts);
  }
  // A missing stss means that each sample is a sync sample, so the table is left out only in that
  // case. If no sample is sync, it is still written, with a count of 0. Sample numbers start at 1.
  if (!all_sync) {
    auto stss = b.open("stss");
    b.version_flags(0, 0);
    std::uint32_t count = 0;
    for (const auto& s : t.samples) count += s.sync ? 1 : 0;
    b.u32(count);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
      if (t.samples[i].sync) b.u32(static_cast<std::uint32_t>(i + 1));
    }
    b.close(stss);
  }

  auto stsc = b.open("stsc");
  b.version_flags(0, 0);
  // The number of entries is known only after the loop, so a zero holds its place and is patched
  // below.
  const auto count_at = b.text().size();
  b.u32(0);
  std::uint32_t entries = 0;
  std::uint32_t last_per = 0;
  std::uint32_t last_desc = 0;
  for (std::size_t c = 0; c < t.chunks.size(); ++c) {
    const auto& chunk = t.chunks[c];
    // A chunk takes its description from its first sample, so its samples must share one entry.
    // Indexes count from 1, and a chunk starting past the last sample gets 1.
    const std::uint32_t desc =
        chunk.first_sample < t.samples.size() ? t.samples[chunk.first_sample].entry_index + 1 : 1;
    // An entry holds until the next one, so a chunk like its predecessor is skipped. Chunks of 5,
    // 5 and 3 samples with one description give (1, 5, 1) and (3, 3, 1).
    if (entries > 0 && chunk.sample_count == last_per && desc == last_desc) continue;
    b.u32(static_cast<std::uint32_t>(c + 1));
    b.u32(chunk.sample_count);
    b.u32(desc);
    last_per = chunk.sample_count;
    last_desc = desc;
    ++entries;
  }
  for (int i = 0; i < 4; ++i) b.text()[count_at + i] = static_cast<char>(entries >> (24 - 8 * i));
  b.close(stsc);

  auto stsz = b.open("stsz");
  b.version_flags(0, 0);
  // Samples of one common size need no table. An empty track counts as not the same, which keeps
  // front() from being called on an empty vector.
  bool same = !t.samples.empty();
  for (const auto& s : t.samples) same &= s.size == t.samples.front().size;
  b.u32(same ? t.samples.front().size : 0);
  b.u32(static_cast<std::uint32_t>(t.samples.size()));
  if (!same) {
    for (const auto& s : t.samples) b.u32(s.size);
  }
  b.close(stsz);

  // Entries are 64-bit whatever their value, so the length of the box does not depend on base. The
  // two passes in file_header rely on that.
  auto co64 = b.open("co64");
  b.version_flags(0, 0);
  b.u32(static_cast<std::uint32_t>(t.chunks.size()));
  for (const auto& c : t.chunks) b.u64(c.offset + base);
  b.close(co64);

  b.close(stbl);
  b.close(minf);
  b.close(mdia);
}

}  // namespace

std::string BoxTooLarge::display() const {
  return fmt::format("the {} box would take {} bytes, more than an MP4 box can hold", box, size);
}

// Longest track in movie ticks, but never less than at_least, which is also the result for a movie
// without tracks.
std::uint64_t movie_duration(const OutputMovie& movie, std::uint64_t at_least) {
  std::uint64_t out = at_least;
  for (const auto& t : movie.tracks) out = std::max(out, track_duration(t, movie.timescale));
  return out;
}

WriteResult<std::string> build_moov(const OutputMovie& movie, std::uint64_t base) {
  Buffer b;
  auto moov = b.open("moov");
  auto mvhd = b.open("mvhd");
  b.version_flags(1, 0);
  b.u64(0);
  b.u64(0);
  b.u32(movie.timescale);
  b.u64(movie_duration(movie));
  b.u32(0x00010000);
  b.u16(0x0100);
  b.zeros(10);
  for (auto m : kMatrix) b.u32(m);
  b.zeros(24);
  std::uint32_t max_id = 0;
  for (const auto& t : movie.tracks) max_id = std::max(max_id, t.header.track_id);
  // The next free track ID has to be above the ones in use: IDs 1 and 4 give 5.
  b.u32(movie.tracks.empty() ? 1 : max_id + 1);
  b.close(mvhd);
  for (const auto& t : movie.tracks) {
    auto trak = b.open("trak");
    write_trak(b, t, movie.timescale, base);
    b.close(trak);
  }
  b.close(moov);
  if (b.too_large()) return std::unexpected(*b.too_large());
  return std::move(b.text());
}

WriteResult<std::string> file_header(std::string_view ftyp, const OutputMovie& movie, std::uint64_t payload_size) {
  auto measured = build_moov(movie, 0);
  if (!measured) return std::unexpected(measured.error());
  // The 16 bytes are the mdat header: 4 of size, 4 of type, 8 of long size. With an ftyp of 32 and
  // a moov of 1000 bytes, base is 1048 and a chunk at payload offset 0 is recorded there.
  const std::uint64_t base = ftyp.size() + measured->size() + 16;
  auto moov = build_moov(movie, base);
  if (!moov) return std::unexpected(moov.error());
  std::string out;
  out.reserve(base);
  out.append(ftyp);
  out.append(*moov);
  Buffer mdat;
  // A size of 1 tells readers that the real size follows the type as 64 bits, so the payload may
  // pass 4 GiB. That size counts the header's 16 bytes too.
  mdat.u32(1);
  mdat.bytes("mdat");
  mdat.u64(payload_size + 16);
  out.append(mdat.text());
  return out;
}

}  // namespace ovist_engine::mp4
