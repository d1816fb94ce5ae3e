// SVG thumbnails and tile greys.
#include "recorder/media/simulated/pictures.h"

#include <fmt/format.h>

#include <system_error>

#include "recorder/media/simulated/files.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/io_error.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::media::simulated {

// Draws placeholder pictures in place of decoded frames. thumbnail checks that the source exists
// but does not read it, then writes the SVG text from thumbnail_svg beside the requested output
// name with an svg extension. The picture shows only the time, taken in microseconds, so 1,500,000
// appears as 1.5 s.
std::string thumbnail_svg(ovist_protocol::MediaTime at) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" viewBox=\"0 0 320 180\">"
      "<rect width=\"320\" height=\"180\" fill=\"#0F1011\"/>"
      "<text x=\"160\" y=\"96\" fill=\"#8A8F98\" font-family=\"Inter, sans-serif\" font-size=\"14\" "
      "text-anchor=\"middle\">Simulated \u00B7 {:.1f} s</text></svg>",
      static_cast<double>(at.value) / 1e6);
}

// Steps through eight greys from 48 to 160 and then repeats: k = 9 gives 64.
std::uint8_t tile_grey(std::uint64_t k) { return static_cast<std::uint8_t>(48 + 16 * (k % 8)); }

MediaResult<JobOutput> thumbnail(const std::filesystem::path& source, ovist_protocol::MediaTime at,
                                 const std::filesystem::path& output, ovist_runtime::files::FileOps* files) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(source, ec);
  // A source that cannot be examined is an io error, while one that is plainly absent is invalid
  // input.
  if (ec) return std::unexpected(MediaError::io(ovist_runtime::files::IoError::from_errno(ec.value()).message));
  if (!exists) return std::unexpected(MediaError::invalid_input(fmt::format("thumbnail source {} does not exist",
                                                                            source.string())));
  const auto path = with_extension(output, "svg");
  ovist_runtime::files::PosixFileOps posix;
  // A null `files` falls back to the local PosixFileOps.
  auto written = ovist_runtime::files::replace_file(files ? *files : posix, path, thumbnail_svg(at),
                                                    ovist_runtime::files::kFootageFileMode);
  if (!written) return std::unexpected(MediaError::io(written.error().message));
  return JobOutput(JobOutputs::Thumbnail{path});
}

}  // namespace ovist_recorder::media::simulated
