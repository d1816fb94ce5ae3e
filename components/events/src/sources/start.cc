// Event source start-up.
#include "events/sources/start.h"

#include "runtime/log.h"

namespace ovist_events::sources {
namespace {

constexpr std::string_view kTarget = "ovist_events::sources";

// The message is logged before the error is moved into the skipped list; the other order would
// read a moved-from error.
void skip_source(StartedSources& out, const pack::Pack& pack, std::string_view source, events::SourceError error) {
  OVIST_LOG_WARN(kTarget, "event source skipped", {"game", pack.id}, {"source", source}, {"error", error.message()});
  out.skipped.push_back(SkippedSource{std::move(error), std::string(source)});
}

// A directory given in the inputs wins over the search through the Steam folders. The port goes
// both into the installed config and to the source, and the source takes its token from that
// config, so the two sides agree.
void start_cs2(StartedSources& out, const pack::Pack& pack, const pack::Cs2Gsi& gsi, SourceInputs& inputs) {
  auto skip = [&](Cs2Error e) { skip_source(out, pack, "cs2-gsi", events::SourceError{events::SourceError::Cs2Integration{std::move(e)}}); };
  std::filesystem::path dir;
  if (inputs.cs2_config_dir) {
    dir = *inputs.cs2_config_dir;
  } else {
    auto found = cs2::find_cfg_dir(inputs.steam_folders);
    if (!found) return skip(std::move(found.error()));
    dir = std::move(*found);
  }
  auto config = cs2::install_gsi_config(dir, gsi.port);
  if (!config) return skip(std::move(config.error()));
  // Set only when the install changed the config, so a caller can tell a fresh write from one
  // already in place.
  if (config->changed) out.gsi_config_written = true;
  out.sources.push_back(std::make_unique<Cs2GsiSource>(std::move(config->token), gsi.map_names, gsi.port));
}

// Requires pack->vision to be set. The frame provider and recognizer are moved out of the inputs
// at once, so they are used up even when the source is then skipped.
void start_vision(StartedSources& out, const std::shared_ptr<const pack::Pack>& pack, SourceInputs& inputs) {
  auto frames = std::move(inputs.frame_provider);
  auto recognizer = std::move(inputs.recognizer);
  if (!frames) return skip_source(out, *pack, "vision", events::SourceError{events::SourceError::NoFrameProvider{}});
  // Shares the pack's ownership: the section lives as long as the pack.
  std::shared_ptr<const pack::VisionSettings> section(pack, &*pack->vision);
  // An OCR engine is created only when none was supplied and the settings need one, so packs
  // without text rules do not depend on OCR being available.
  if (!recognizer && vision::uses_ocr(*section)) {
    auto engine = ocr::create_engine(section->ocr_languages, inputs.ocr_environment);
    if (!engine)
      return skip_source(out, *pack, "vision", events::SourceError{events::SourceError::VisionOcr{std::move(engine.error())}});
    recognizer = std::move(*engine);
  }
  // The section is handed over here, after its last use above.
  auto pipeline = vision::VisionPipeline::create(std::move(section), std::move(recognizer));
  if (!pipeline)
    return skip_source(out, *pack, "vision", events::SourceError{events::SourceError::Vision{std::move(pipeline.error())}});
  out.sources.push_back(std::make_unique<VisionSource>(std::move(*pipeline), std::move(frames)));
}

}  // namespace

// Builds the client and the source without contacting the game. A base URL on another host is not
// refused; it keeps the default certificate settings.
std::expected<LolLiveClientSource, net::HttpError> check_local_url(pack::LolLiveClient settings,
                                                                   const std::filesystem::path& pack_dir) {
  net::HttpOptions options;
  // The poll loop awaits each request, so this also limits how long one unanswered request can
  // hold it up.
  options.timeout = std::chrono::seconds(2);
  options.use_system_proxy = false;
  if (settings.base_url.has_authority() && net::is_loopback_host(settings.base_url.host())) {
    // The live client's certificate is Riot's own, issued for no host name. Its chain is checked
    // against Riot's root when the pack carries it; without it a loopback client is trusted as
    // the game on this PC.
    options.verify_host = false;
    const auto root = pack_dir / kLeagueRootFile;
    std::error_code ec;
    if (std::filesystem::exists(root, ec)) options.pinned_root = root;
    else options.verify_peer = false;
  }
  auto client = net::HttpClient::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));
  return LolLiveClientSource(std::move(settings), std::move(*client));
}

// Requires a non-null pack. A source that cannot start is recorded as skipped and the others still
// start, so the result may hold both. Log tails are added without touching their files; paths are
// checked on each tick.
StartedSources start(std::shared_ptr<const pack::Pack> pack, SourceInputs inputs) {
  StartedSources out;
  if (pack->sources.cs2_gsi) start_cs2(out, *pack, *pack->sources.cs2_gsi, inputs);
  if (pack->sources.lol_live_client) {
    auto league = check_local_url(*pack->sources.lol_live_client, pack->dir);
    if (league) {
      out.sources.push_back(std::make_unique<LolLiveClientSource>(std::move(*league)));
    } else {
      skip_source(out, *pack, "lol-live-client", events::SourceError{events::SourceError::League{std::move(league.error())}});
    }
  }
  // The pointer aims at an entry inside the pack but shares the pack's ownership, so the entry
  // stays valid while the source lives.
  for (const auto& log : pack->sources.log)
    out.sources.push_back(std::make_unique<LogTailSource>(std::shared_ptr<const pack::LogSource>(pack, &log)));
  if (pack->vision) start_vision(out, pack, inputs);
  return out;
}

}  // namespace ovist_events::sources
