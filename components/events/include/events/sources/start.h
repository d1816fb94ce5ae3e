// Starting the event sources of a running game's pack: each kind the pack names is built when
// what it needs is there, and skipped with a warning ("event source skipped", target
// `ovist_events::sources`) otherwise. Never fails; blocking (Steam files, the integration file,
// the text recogniser).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/sources/cs2/steam.h"
#include "events/sources/errors.h"
#include "events/sources/event_source.h"

namespace ovist_events::sources {

struct SourceInputs {
  // Where the CS2 integration file goes; when present, Steam is not searched.
  std::optional<std::filesystem::path> cs2_config_dir;
  std::shared_ptr<FrameProvider> frame_provider;
  std::shared_ptr<ocr::TextRecognizer> recognizer;
  // Where Steam is looked for, and where OCR languages are; tests hand in their own.
  cs2::SteamFolders steam_folders = cs2::default_steam_folders;
  ocr::OcrEnvironment ocr_environment = ocr::OcrEnvironment::from_process();
};

struct SkippedSource {
  events::SourceError error;
  std::string source;
};

struct StartedSources {
  std::vector<std::unique_ptr<EventSource>> sources;
  std::vector<SkippedSource> skipped;
  bool gsi_config_written = false;
};

// The root certificate a loopback League client's chain must lead to, when the pack's folder
// holds it.
inline constexpr std::string_view kLeagueRootFile = "riotgames.pem";

// The League source with its own client: 2 s per request, no proxy. On a loopback host the
// host-name check is off, and the chain must lead to the pack's riotgames.pem when the pack has
// one, else it is not checked. Any other host is checked against the system's roots.
std::expected<LolLiveClientSource, net::HttpError> check_local_url(pack::LolLiveClient settings,
                                                                   const std::filesystem::path& pack_dir);

// CS2, League, the log tails in file order, then vision; the sources share the pack.
StartedSources start(std::shared_ptr<const pack::Pack> pack, SourceInputs inputs);

}  // namespace ovist_events::sources
