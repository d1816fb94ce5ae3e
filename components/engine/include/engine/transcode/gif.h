// Animated GIF export: decoded frames as RGB at the GIF's size and rate reach an application
// sink, and our writer turns each into a GIF frame (256 colours of its own, a delay from the
// rate) in a file that loops for ever; the finished file is read back before it is named.
// Blocks on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "engine/transcode/decode.h"
#include "engine/transcode/export.h"

namespace ovist_engine::transcode::exports {

// Writes an animated GIF frame by frame. Not thread-safe; one writer per file.
class GifWriter {
 public:
  // Creates (truncates) the file; `Io` on failure.
  static EngineResult<GifWriter> create(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t fps);
  GifWriter(GifWriter&&) noexcept;
  GifWriter& operator=(GifWriter&&) noexcept;
  ~GifWriter();

  // One frame of width × height packed RGB (3 bytes a pixel, rows `stride` bytes apart).
  EngineResult<void> add_frame(std::span<const std::uint8_t> rgb, std::size_t stride);
  // Writes the trailer and closes the file.
  EngineResult<void> finish();

  std::uint64_t frames() const;

 private:
  struct State;
  explicit GifWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The delay of frame `index` in hundredths of a second, so that the frames keep the rate.
std::uint16_t frame_delay(std::uint64_t index, std::uint32_t fps);

// Reads the GIF at `file` back, decoding every picture a row at a time, against the plan: at
// least one picture, and delays that add up to `planned` within one frame at `fps`. `ReadBack`
// naming `shown` when not (a file that does not decode says why).
EngineResult<void> read_back_gif(const std::filesystem::path& file, const std::filesystem::path& shown,
                                 std::uint32_t fps, MediaTime planned);

// One attempt with one decoder: source → GIF at `output`.
EngineResult<void> gif_pipeline(const std::filesystem::path& source, const decode::DecoderCandidate& decoder,
                                std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                const std::filesystem::path& output, MediaTime expected,
                                const cut::Progress& progress, const cut::CancelFlag& cancel);

}  // namespace ovist_engine::transcode::exports
