// The packs folder as the recorder loads it at start-up: games.toml, and one pack's folder with
// its pack.toml and two template images (the input's four pieces, in that order, split at the
// mark below), read whole by the catalog loader with its readers' own caps: the TOML files, the
// pack's validation, its images' decoding and the claims check between games. The games a load
// accepts claim each id, Steam app and process once.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "events/pack/catalog.h"
#include "events/pack/detection.h"
#include "support/pieces.h"
#include "support/scratch_folder.h"

namespace pack = ovist_events::pack;

namespace {

// Between the files of one input; the dictionary holds it.
constexpr std::string_view kMark = "=HALVANE-FUZZ-FILE=";

void check_claims(const pack::LoadReport& report) {
  std::set<std::string> ids, processes;
  std::set<std::uint32_t> apps;
  for (const auto& game : report.games) {
    if (!ids.insert(game.id).second) std::abort();
    if (game.detection.steam_app_id && !apps.insert(*game.detection.steam_app_id).second) std::abort();
    std::set<std::string> own;
    for (const auto& p : game.detection.processes) own.insert(pack::fold_ascii(p));
    for (const auto& p : own)
      if (!processes.insert(p).second) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = halvane_fuzz::scratch();
  scratch.clear();
  static constexpr std::string_view kFiles[] = {"packs/games.toml", "packs/fuzzgame/pack.toml",
                                                "packs/fuzzgame/templates/a.png", "packs/fuzzgame/templates/b.png"};
  const auto files = halvane_fuzz::pieces(halvane_fuzz::text_of(data, size), kMark, std::size(kFiles));
  for (std::size_t i = 0; i < files.size(); ++i) scratch.write(std::string(kFiles[i]), files[i]);
  const auto report = pack::load::load_game_catalog(scratch.root() / "packs");
  if (!report) {
    (void)report.error().display();
    return 0;
  }
  for (const auto& failure : report->failures) (void)failure.display();
  check_claims(*report);
  return 0;
}
