// Peaks files: reducer, header, whole-file and extending writers.
#include "engine/derivatives/peaks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "runtime/files/file_ops.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/read_file.h"

namespace ovist_engine::derivatives::peaks {

__extension__ using Wide = __int128;
// Two 32-bit factors times a million need about 84 bits, so the product in covered_us is formed at
// this width.
__extension__ using UWide = unsigned __int128;

// Rounds to the nearest whole number by adding half the divisor first: 48000 Hz at 100 pixels a
// second gives 48050 / 100 = 480. The sum is taken in 64 bits so that it cannot wrap. A zero pixel
// rate divides by 1, and the result is at least 1 because compute divides by it.
std::uint32_t samples_per_pixel(std::uint32_t sample_rate, std::uint32_t pixels_per_second) {
  const std::uint64_t v = (std::uint64_t{sample_rate} + pixels_per_second / 2) / std::max<std::uint32_t>(pixels_per_second, 1);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
}

// Sets up one accumulator for each requested level, in the caller's order, and finish returns them
// in that same order. A level's base stays unset until compute sees its first frame.
PeaksReducer::PeaksReducer(std::uint32_t sample_rate, std::span<const std::uint32_t> levels)
    : sample_rate_(sample_rate) {
  for (std::uint32_t pps : levels) {
    LevelAccumulator a;
    a.samples_per_pixel = samples_per_pixel(sample_rate, pps);
    levels_.push_back(std::move(a));
  }
}

namespace {

// Scaling by 32767 on both sides keeps the range symmetric: 1.0 gives 32767, -1.0 gives -32767,
// and anything louder is clamped to those. The input must not be NaN, which the clamp would let
// through to lround.
std::int16_t to16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::lround(static_cast<double>(c) * 32767.0));
}

// The shift rounds towards negative infinity, not towards zero: 32767 becomes 127, 255 becomes 0
// and -1 stays -1.
std::int8_t to8(std::int16_t v) { return static_cast<std::int8_t>(v >> 8); }

}  // namespace

// Folds interleaved samples into every level at once. Each frame is placed by its absolute number,
// so blocks may arrive in any order, overlap or repeat: taking minima and maxima gives the same
// pairs. All channels of a frame share one pair, and samples left over after the last whole frame
// are ignored.
void PeaksReducer::compute(std::uint64_t first_frame, std::uint32_t channels, std::span<const float> samples) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  const std::size_t frames = samples.size() / ch;
  for (std::size_t k = 0; k < frames; ++k) {
    // The extremes start inverted. A frame holding only NaN keeps them so and comes out of to16 as
    // 32767 and -32767, which cannot widen a pair that real samples have filled.
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (std::size_t c = 0; c < ch; ++c) {
      const float v = samples[k * ch + c];
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    const std::int16_t lo16 = to16(lo), hi16 = to16(hi);
    const std::uint64_t f = first_frame + k;
    for (auto& level : levels_) {
      // The pixel number counts from frame 0 of the timeline, not from this block: at 480 samples
      // per pixel, frame 1000 falls in pixel 2.
      const std::uint64_t p = f / level.samples_per_pixel;
      if (!level.base) level.base = p;
      // A frame before the first known pixel makes room at the front. With base 10 and p 7, three
      // empty pairs go in and base becomes 7, so every older pair still answers to its own pixel
      // number.
      if (p < *level.base) {
        level.pairs.insert(level.pairs.begin(), *level.base - p, kEmptyPair);
        level.base = p;
      }
      // Grows the level up to and including pixel p. With base 7 and four pairs, p 12 resizes to
      // six, and the skipped pixel 11 stays marked as empty.
      if (p >= *level.base + level.pairs.size()) level.pairs.resize(p - *level.base + 1, kEmptyPair);
      auto& pair = level.pairs[p - *level.base];
      pair.min = std::min(pair.min, lo16);
      pair.max = std::max(pair.max, hi16);
    }
  }
}

// Works on copies, so the reducer keeps its state and can take more samples afterwards. A level
// that saw no frame comes out with first 0 and no pairs.
std::vector<LevelPeaks> PeaksReducer::finish() const {
  std::vector<LevelPeaks> out;
  for (const auto& level : levels_) {
    LevelPeaks l;
    l.pairs = level.pairs;
    for (auto& p : l.pairs) {
      // The marker for an untouched pixel must not leave the reducer: a pixel inside the range
      // that received no samples is stored as silence.
      if (p == kEmptyPair) p = PeakPair{0, 0};
    }
    l.first = level.base.value_or(0);
    l.sample_rate = sample_rate_;
    l.samples_per_pixel = static_cast<std::uint32_t>(level.samples_per_pixel);
    out.push_back(std::move(l));
  }
  return out;
}

namespace {

// Reads four bytes, lowest first, whatever the byte order of the machine: e0 01 00 00 gives 480.
// The caller must make sure that four bytes exist from `at` on.
std::int32_t get_i32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// The inverse of get_i32, lowest byte first.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Six 32-bit words, 24 bytes in all. Their order must match the offsets read_header uses: version
// at 0, flags at 4, rate at 8, samples per pixel at 12, length at 16 and channels at 20.
std::string header_of(std::uint32_t rate, std::uint32_t spp, std::uint32_t length, PeakBits bits) {
  std::string out;
  put_u32(out, 2);
  // Only the lowest flag bit carries meaning here: set for 8-bit pairs, clear for 16-bit ones.
  put_u32(out, bits == PeakBits::eight ? 1 : 0);
  put_u32(out, rate);
  put_u32(out, spp);
  put_u32(out, length);
  put_u32(out, 1);
  return out;
}

// Writes the minimum before the maximum, two bytes per pair at 8 bits and four at 16, low byte
// first. It expects values on the 16-bit scale and narrows them itself, so a pair that has already
// been narrowed must not come through here with PeakBits::eight.
void put_pair(std::string& out, PeakPair p, PeakBits bits) {
  if (bits == PeakBits::eight) {
    out.push_back(static_cast<char>(to8(p.min)));
    out.push_back(static_cast<char>(to8(p.max)));
  } else {
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(p.min) & 0xff));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(p.min) >> 8));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(p.max) & 0xff));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(p.max) >> 8));
  }
}

const char* bits_name(PeakBits bits) { return bits == PeakBits::eight ? "Eight" : "Sixteen"; }

}  // namespace

// Reads the header alone and does not check that the pairs it counts are present. The version is
// tested as soon as four bytes exist, so a short file of another version is reported as Version
// and not as Truncated.
std::expected<WaveformHeader, PeaksError> read_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(PeaksError{PeaksError::Truncated{}});
  if (get_i32(bytes, 0) != 2) return std::unexpected(PeaksError{PeaksError::Version{}});
  if (bytes.size() < kHeaderSize) return std::unexpected(PeaksError{PeaksError::Truncated{}});
  // Zero and negative words both read as 0, so a rate stored as ff ff ff ff (-1) comes back as 0
  // and never as a huge number.
  auto positive = [&](std::size_t at) {
    const std::int32_t v = get_i32(bytes, at);
    return v > 0 ? static_cast<std::uint32_t>(v) : 0u;
  };
  WaveformHeader h;
  h.bits = (static_cast<std::uint32_t>(get_i32(bytes, 4)) & 1) ? PeakBits::eight : PeakBits::sixteen;
  h.sample_rate = positive(8);
  h.samples_per_pixel = positive(12);
  // Unlike the other counts, the length keeps its full unsigned range, and a set top bit is not
  // turned into 0.
  h.length = static_cast<std::uint32_t>(get_i32(bytes, 16));
  h.channels = positive(20);
  return h;
}

// Gives text such as "48000 Hz / 480 spp / Eight / 1 ch". write_level puts two of these into a
// Mismatch, one for the file and one for the level.
std::string describe(const WaveformHeader& h) {
  return fmt::format("{} Hz / {} spp / {} / {} ch", h.sample_rate, h.samples_per_pixel, bits_name(h.bits), h.channels);
}

// Length times samples per pixel gives samples, which the rate turns into microseconds, rounded
// down: 100 pixels of 480 samples at 48000 Hz cover 1,000,000. A zero rate divides by 1, and a
// result too large for the signed 64-bit return is held at its maximum.
std::int64_t covered_us(const WaveformHeader& h) {
  const UWide v = static_cast<UWide>(h.length) * h.samples_per_pixel * 1'000'000u /
                              std::max<std::uint32_t>(h.sample_rate, 1);
  constexpr auto kMax = static_cast<UWide>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

// Builds the whole file in memory. A file always starts at pixel 0, so the pixels before
// level.first are filled with zero pairs and pixel i sits at kHeaderSize + i * width. With first 3
// and five pairs at 8 bits, the length is 8: six zero bytes, then ten bytes of pairs.
std::string header_bytes(const LevelPeaks& level, PeakBits bits) {
  const std::uint64_t length = std::min<std::uint64_t>(level.first + level.pairs.size(), kMaxLength);
  std::string out = header_of(level.sample_rate, level.samples_per_pixel, static_cast<std::uint32_t>(length), bits);
  const std::size_t width = bits == PeakBits::eight ? 2 : 4;
  out.reserve(kHeaderSize + length * width);
  // The cap applies to the filling too: when first lies beyond kMaxLength, the file is zeros up to
  // the cap and no pair is written.
  const std::uint64_t zeros = std::min<std::uint64_t>(level.first, length);
  out.append(zeros * width, '\0');
  for (std::uint64_t i = 0; i < level.pairs.size() && zeros + i < length; ++i) put_pair(out, level.pairs[i], bits);
  return out;
}

namespace {

namespace files = ovist_runtime::files;

PeaksError io(const std::filesystem::path& path, OsError e) { return PeaksError{PeaksError::Io{path, std::move(e)}}; }

// One open of a peaks file through the seam; closing the descriptor releases its flock. The lock
// and the reads at a position are taken on the descriptor itself: they change no byte.
struct File {
  files::FileOps& ops;
  // A value of -1 means nothing is open, so the destructor does nothing after a failed open.
  int fd = -1;
  explicit File(files::FileOps& o) : ops(o) {}
  // Two copies would each close the same descriptor, so the owner cannot be copied.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd >= 0) {
      (void)::flock(fd, LOCK_UN);
      (void)ops.close(fd);
    }
  }
};

// Succeeds only when all n bytes were read. It returns false for the end of the file as well as
// for an error, and `out` is then only partly filled. The descriptor's own position does not move.
bool read_exact(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
  out.resize(n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Repeats until every byte is taken, since one write may accept only part of them. A failure can
// leave the first part in the file, and an empty buffer writes nothing.
files::IoResult<void> write_all(files::FileOps& ops, int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ops.write_at(fd, bytes, offset);
    if (!n) return std::unexpected(n.error());
    // A write that takes no bytes would repeat for ever, so it ends as an error.
    if (*n == 0) return std::unexpected(OsError{OsError::Kind::other, "failed to write whole buffer"});
    bytes.remove_prefix(*n);
    offset += *n;
  }
  return {};
}

// Returns 0 or the errno value. A signal that interrupts the wait starts it again instead of
// failing the caller.
int lock(int fd, int how) {
  for (;;) {
    if (::flock(fd, how) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The existing file at `path` for reading and writing, created empty first when missing (by
// whichever writer comes first).
files::IoResult<int> open_or_create(files::FileOps& ops, const std::filesystem::path& path) {
  auto opened = ops.open_existing(path);
  // Returns at once both on success and on any failure other than a missing file.
  if (opened || opened.error().kind != OsError::Kind::not_found) return opened;
  auto made = ops.create_new(path, files::kFootageFileMode);
  if (made) {
    (void)ops.close(*made);
  } else if (made.error().kind != OsError::Kind::already_exists) {
    // When another writer created the file in between, already_exists is no failure: the open
    // below finds that writer's file.
    return made;
  }
  // The creator and a writer that lost the race both open the file the same way, so neither goes
  // on with a descriptor from create_new.
  return ops.open_existing(path);
}

}  // namespace

// Merges a level into the file at its pixel position: lock, check the header, widen the pixels
// both have, append the new ones, sync, then rewrite the header and sync again. The lock is held
// until `file` goes out of scope. Writing the same level twice leaves the same pairs, and the
// header returned states the whole file's length, not just this level's.
std::expected<WaveformHeader, PeaksError> write_level(files::FileOps& ops, const std::filesystem::path& path,
                                                      const LevelPeaks& level, PeakBits bits) {
  const std::uint64_t w = bits == PeakBits::eight ? 2 : 4;
  const std::uint64_t first = level.first;
  const std::uint64_t count = level.pairs.size();
  const std::uint64_t end = first + count;
  File file(ops);
  auto opened = open_or_create(ops, path);
  if (!opened) return std::unexpected(io(path, opened.error()));
  file.fd = *opened;
  // The size is read only once the lock is held. Of two writers that find the file missing, the
  // second then sees the first one's header and merges, where otherwise both would treat the file
  // as empty.
  if (int e = lock(file.fd, LOCK_EX); e != 0) return std::unexpected(io(path, OsError::from_errno(e)));
  auto status = ops.status(file.fd);
  if (!status) return std::unexpected(io(path, status.error()));
  // Whoever writes an empty file first makes its name durable too.
  const bool fresh = status->size == 0;
  std::uint64_t n = 0;
  if (!fresh) {
    std::string head;
    if (!read_exact(file.fd, 0, kHeaderSize, head)) return std::unexpected(PeaksError{PeaksError::Truncated{}});
    auto header = read_header(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
    if (!header) return std::unexpected(header.error());
    // Pairs can only be merged when pixel i means the same samples and has the same width in both,
    // so any difference is refused before a byte changes.
    if (header->sample_rate != level.sample_rate || header->samples_per_pixel != level.samples_per_pixel ||
        header->bits != bits || header->channels != 1) {
      const WaveformHeader expected{level.sample_rate, level.samples_per_pixel, 0, 1, bits};
      return std::unexpected(PeaksError{PeaksError::Mismatch{describe(*header), describe(expected)}});
    }
    n = header->length;
  }
  // Pairs in the file's units (8-bit values kept in the low byte's sign).
  auto converted = [&](std::uint64_t i) {
    PeakPair p = level.pairs[i];
    // New values are narrowed before they are compared, so both sides of the merge are on the
    // stored scale: -700 becomes -3 and is compared with a stored -3.
    if (bits == PeakBits::eight) p = PeakPair{to8(p.min), to8(p.max)};
    return p;
  };
  // Takes pairs that `converted` or the file already has in stored units. At 8 bits they bypass
  // put_pair, whose shift would turn a narrowed 100 into 0.
  auto put = [&](std::string& out, PeakPair p) {
    if (bits == PeakBits::eight) {
      out.push_back(static_cast<char>(static_cast<std::int8_t>(p.min)));
      out.push_back(static_cast<char>(static_cast<std::int8_t>(p.max)));
    } else {
      put_pair(out, p, PeakBits::sixteen);
    }
  };
  bool wrote_pairs = false;
  // A new file starts with a header of no pixels: the pairs synced below never sit behind a
  // header that does not read, whenever the power goes.
  if (fresh) {
    if (auto head = write_all(ops, file.fd, 0, header_of(level.sample_rate, level.samples_per_pixel, 0, bits)); !head)
      return std::unexpected(io(path, head.error()));
  }
  // Splits the level at the file's present end. With n 10, first 6 and eight pairs, end is 14:
  // pixels 6 to 9 are merged here, and 10 to 13 are appended below.
  const std::uint64_t overlap_end = std::min(n, end);
  if (overlap_end > first) {
    const std::uint64_t k = overlap_end - first;
    std::string stored;
    // A file shorter than its own header claims is reported before anything has been written to
    // it.
    if (!read_exact(file.fd, kHeaderSize + first * w, k * w, stored)) {
      return std::unexpected(PeaksError{PeaksError::Truncated{}});
    }
    std::string merged;
    merged.reserve(k * w);
    for (std::uint64_t i = 0; i < k; ++i) {
      PeakPair old;
      const auto* b = reinterpret_cast<const std::uint8_t*>(stored.data() + i * w);
      if (bits == PeakBits::eight) {
        old = PeakPair{static_cast<std::int8_t>(b[0]), static_cast<std::int8_t>(b[1])};
      } else {
        // The bytes join into 0 to 65535, and the cast brings the sign back: ff ff reads as -1.
        old = PeakPair{static_cast<std::int16_t>(b[0] | (b[1] << 8)), static_cast<std::int16_t>(b[2] | (b[3] << 8))};
      }
      const PeakPair now = converted(i);
      // A merge only widens: {-3, 4} with {-1, 9} gives {-3, 9}.
      put(merged, PeakPair{std::min(old.min, now.min), std::max(old.max, now.max)});
    }
    if (auto written = write_all(ops, file.fd, kHeaderSize + first * w, merged); !written)
      return std::unexpected(io(path, written.error()));
    wrote_pairs = true;
  }
  // Stays at n when the level lies inside the file, so a write in the middle never shortens it.
  std::uint64_t length = n;
  if (end > n) {
    // Nothing past the largest length a header can state.
    const std::uint64_t stop = std::min<std::uint64_t>(end, kMaxLength);
    std::string tail;
    // Pixels between the old end and the level's start are stored as zeros to keep every later
    // pixel at its offset: n 10 and first 13 give three zero pairs.
    const std::uint64_t gap = first > n ? std::min(first, stop) - n : 0;
    tail.append(gap * w, '\0');
    // Starts past the pairs merged above: with n 10 and first 6, the first one appended is pair 4.
    for (std::uint64_t i = n > first ? n - first : 0; first + i < stop; ++i) put(tail, converted(i));
    if (!tail.empty()) {
      if (auto written = write_all(ops, file.fd, kHeaderSize + n * w, tail); !written)
        return std::unexpected(io(path, written.error()));
      wrote_pairs = true;
    }
    // Keeps the old length when the file already reaches further than the capped end.
    length = std::max(n, stop);
  }
  // The pairs reach the disk before the header that counts them: a power cut between the two
  // leaves the old header over whole pairs, never a header longer than the file.
  if (wrote_pairs)
    if (auto synced = ops.sync(file.fd); !synced) return std::unexpected(io(path, synced.error()));
  const WaveformHeader written{level.sample_rate, level.samples_per_pixel, static_cast<std::uint32_t>(length), 1, bits};
  if (auto put_header =
          write_all(ops, file.fd, 0, header_of(written.sample_rate, written.samples_per_pixel, written.length, bits));
      !put_header)
    return std::unexpected(io(path, put_header.error()));
  // Told only once it survives a power cut: the file, and a new file's name.
  if (auto synced = ops.sync(file.fd); !synced) return std::unexpected(io(path, synced.error()));
  // Syncing a file does not make its directory entry durable, so a newly filled file needs its
  // folder synced as well.
  if (fresh) {
    // A bare file name has an empty parent, which stands for the current directory.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (auto synced = ops.sync_directory(folder); !synced) return std::unexpected(io(path, synced.error()));
  }
  return written;
}

// Reads the file under a shared lock, which excludes the exclusive one in write_level, so a
// half-finished merge is never seen. Header and bytes come from the same read. A file over
// max_bytes is an error and not a shortened result.
std::expected<LockedRead, PeaksError> read_file(files::FileOps& ops, const std::filesystem::path& path,
                                               std::size_t max_bytes) {
  File file(ops);
  auto opened = ops.open_read(path);
  if (!opened) return std::unexpected(io(path, opened.error()));
  file.fd = *opened;
  // Checked before the lock: a FIFO or a device is never waited on, a large file never read.
  auto status = ops.status(file.fd);
  if (!status) return std::unexpected(io(path, status.error()));
  if (status->type != files::FileStatus::Type::regular) return std::unexpected(io(path, OsError::not_regular_file(path)));
  if (status->size > max_bytes) return std::unexpected(io(path, OsError::too_large(path, max_bytes)));
  if (int e = lock(file.fd, LOCK_SH); e != 0) return std::unexpected(io(path, OsError::from_errno(e)));
  // A writer may have lengthened it before the lock: the read stops past the cap all the same.
  auto bytes = files::read_to_end_sized(ops, file.fd, status->size, max_bytes);
  if (!bytes) return std::unexpected(io(path, bytes.error()));
  if (bytes->size() > max_bytes) return std::unexpected(io(path, OsError::too_large(path, max_bytes)));
  auto header = read_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!header) return std::unexpected(std::move(header.error()));
  return LockedRead{*header, std::move(*bytes)};
}

}  // namespace ovist_engine::derivatives::peaks
