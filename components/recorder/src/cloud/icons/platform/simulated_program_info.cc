// The simulated twin of the process icon: one known process with a fixed icon.
#include <fmt/format.h>

#include "input/icon/icon_image.h"
#include "protocol/text/ascii.h"
#include "recorder/cloud/icons/program_info.h"

namespace ovist_recorder::cloud::icons {
namespace {

// Answers for a single process, fixed at construction, and treats every other one as unknown.
class SimulatedProgramInfo final : public ProgramInfo {
 public:
  SimulatedProgramInfo(std::uint32_t pid, std::string exe, std::vector<std::uint8_t> png)
      : pid_(pid), exe_(std::move(exe)), png_(std::move(png)) {}

  std::expected<std::vector<std::uint8_t>, IconFailure> process_icon_png(std::uint32_t pid,
                                                                         std::string_view exe_name) const override {
    // Both the pid and the name have to match, the name without regard to ASCII case: with pid 7
    // and "Game.exe" set, 7 with "GAME.EXE" is found and 8 with "Game.exe" is not.
    if (pid != pid_ || !ovist_protocol::text::equal_ignoring_ascii_case(exe_name, exe_))
      return std::unexpected(unknown_process(pid));
    // An empty image stands for a process whose executable has no icon.
    if (png_.empty()) return std::unexpected(IconFailure{IconFailure::Kind::no_icon, fmt::format("{} has no icon", exe_)});
    return png_;
  }

 private:
  std::uint32_t pid_;
  std::string exe_;
  std::vector<std::uint8_t> png_;
};

}  // namespace

std::shared_ptr<const ProgramInfo> simulated_program_info(std::uint32_t pid, std::string exe_name,
                                                          std::vector<std::uint8_t> png) {
  return std::make_shared<SimulatedProgramInfo>(pid, std::move(exe_name), std::move(png));
}

// Makes an opaque square of one colour. If encoding fails the result is empty, which
// simulated_program_info would present as a process without an icon.
std::vector<std::uint8_t> square_png(std::uint32_t edge) {
  ovist_input::icon::RgbaImage image;
  image.width = edge;
  image.height = edge;
  // Four bytes a pixel, so an edge of 128 needs 65536 bytes. Widening the first factor makes the
  // whole product a size_t; in 32 bits an edge of 40000 would overflow.
  image.pixels.resize(std::size_t{edge} * edge * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 0x2a;
    image.pixels[i + 1] = 0x7f;
    image.pixels[i + 2] = 0xd0;
    image.pixels[i + 3] = 0xff;
  }
  auto png = ovist_input::icon::encode_png(image);
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

}  // namespace ovist_recorder::cloud::icons
