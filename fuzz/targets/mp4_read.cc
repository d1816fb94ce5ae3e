// An MP4 file as the library keeps it (a recorded segment, a clip, an import): the whole reader
// over the bytes held in memory, then the timings the cut and the pieces take from what it read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/mp4/read.h"

namespace mp4 = ovist_engine::mp4;

namespace {

// The file's bytes; the reader knows the size and must never ask for a byte past it.
class MemorySource final : public mp4::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  mp4::Mp4Result<std::uint64_t> size() const override { return bytes_.size(); }
  mp4::Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override {
    if (start > end || end > bytes_.size()) std::abort();
    return std::string(bytes_.substr(start, end - start));
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto movie = mp4::read_file(source);
  if (!movie) {
    (void)movie.error().display();
    (void)movie.error().debug();
    return 0;
  }
  (void)mp4::audio_tracks(*movie);
  for (const auto& track : movie->tracks) {
    (void)mp4::kind_text(track.header);
    (void)mp4::sync_times(track, 0);
    for (const auto& sample : track.samples) (void)mp4::sample_time_us(track, sample);
  }
  return 0;
}
