// A Windows program file as the recorder reads one (the program of a fullscreen foreground
// window, an installed game's executable): the input is the file, read through the readers' own
// file access and size cap for the two version texts that name the program and for its icon as
// PNG. A text read is UTF-8 and never empty; an icon read is a PNG. The shell's route for an icon
// looks in an empty data folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "input/icon/exe_icon.h"
#include "input/pe/version_info.h"
#include "protocol/text/utf8.h"
#include "support/pieces.h"
#include "support/scratch_folder.h"

namespace {

void check_text(const std::optional<std::string>& text) {
  if (text && (text->empty() || !ovist_protocol::text::valid_utf8(*text))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto data = halvane_fuzz::scratch().root() / "data";
  std::filesystem::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto program = halvane_fuzz::scratch().write("Game.exe", halvane_fuzz::text_of(data, size));
  const auto names = ovist_input::pe::read_version_strings(program);
  check_text(names.product_name);
  check_text(names.file_description);
  if (const auto png = ovist_input::icon::read_exe_icon_png(program)) {
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) std::abort();
  }
  return 0;
}
