// A game pack's pack.toml, and the packs folder's games.toml: the TOML reader, the records read
// from it, and the validation a pack then goes through (its regular expressions compiled, its
// addresses and templates checked; the pack's folder does not exist, so no image is read).
#include <cstdint>
#include <string_view>

#include "events/pack/catalog.h"
#include "events/pack/load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pack = ovist_events::pack::load::parse_pack(text, "/nonexistent/halvane-fuzz-pack"); !pack)
    (void)pack.error().display();
  if (auto games = ovist_events::pack::load::read_games_file(text); !games) (void)games.error().display();
  return 0;
}
