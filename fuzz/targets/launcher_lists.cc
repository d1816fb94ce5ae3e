// The launchers' own lists of installed games, as the installed-games scan reads them from their
// folders with the launcher files' size cap: an Epic manifest, Legendary's installed.json, a Riot
// product's settings and the Riot client's install list, and Heroic's GOG list. The input holds
// the five files in that order, split at NUL bytes; Windows paths are mapped into a prefix.
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/installed/sources/launchers.h"
#include "support/pieces.h"
#include "support/scratch_folder.h"

namespace installed = ovist_recorder::installed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = halvane_fuzz::scratch();
  scratch.clear();
  static constexpr std::string_view kFiles[] = {
      "epic/Manifests/8A3C0F.item",
      "config/legendary/installed.json",
      "riot/Metadata/league_of_legends.live/league_of_legends.product_settings.yaml",
      "riot/RiotClientInstalls.json",
      "config/heroic/gog_store/installed.json",
  };
  const auto files = halvane_fuzz::pieces(halvane_fuzz::text_of(data, size), std::string_view("\0", 1), std::size(kFiles));
  for (std::size_t i = 0; i < files.size(); ++i) scratch.write(std::string(kFiles[i]), files[i]);
  const auto& root = scratch.root();
  const std::optional<std::filesystem::path> prefix = root / "prefix";
  (void)installed::epic::scan(root / "epic" / "Manifests", prefix);
  (void)installed::epic::scan_legendary(root / "config");
  (void)installed::riot::scan(root / "riot", prefix);
  (void)installed::gog::scan_heroic(root / "config");
  return 0;
}
