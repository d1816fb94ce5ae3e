// Event source start-up: what each kind needs, what is skipped and how it is reported, the CS2
// integration file, the League client's checks on loopback, text recognition, and the sources of
// the packs that ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "events/pack/catalog.h"
#include "events/sources/lol/poll.h"
#include "events/sources/start.h"
#include "events/vision/ocr_text.h"
#include "events/vision/template_image.h"
#include "http_fake.h"
#include "runtime/log.h"
#include "vision_support.h"

namespace ovist_events::sources {
namespace {

namespace fs = std::filesystem;
namespace log = ovist_runtime::log;

// One blocking request for the whole game state, read as the poll task reads its replies.
lol::PollResult fetch_all_game_data(const LolLiveClientSource& source) {
  // Uses the started source's own client and base URL, so the request runs under the certificate
  // checks that start() chose.
  return lol::read_reply(source.client().get(lol::all_game_data_url(source.settings().base_url)));
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the unique suffix over the X characters in place, so it needs a mutable
    // string that it can edit.
    std::string tmpl = (fs::temp_directory_path() / "halvane-sources-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Log lines of this process, at warning level and above.
struct LogLines {
  // The logger installed below holds its own copies of both pointers, so a line logged after this
  // object is gone still has a live vector and mutex.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  LogLines() {
    // Install this before the call under test: only lines logged afterwards are collected, and
    // those below warning level are filtered out.
    log::install(std::make_unique<log::Logger>(*log::Filter::parse("warn"),
                                               [l = lines, m = m](std::string_view line) {
                                                 std::lock_guard lock(*m);
                                                 l->emplace_back(line);
                                               },
                                               false));
  }
  std::vector<std::string> get() const {
    // Copies under the lock the sink also takes, so a line logged on another thread cannot change
    // the vector during the copy.
    std::lock_guard lock(*m);
    return *lines;
  }
};

// Names no source at all; each test adds just the ones it is about, so the started and skipped
// lists hold nothing else.
std::shared_ptr<pack::Pack> base_pack() {
  auto p = std::make_shared<pack::Pack>();
  p->id = "test-game";
  p->name = "Test Game";
  return p;
}

// Nothing here creates the file at this path, and the tests still expect the tail to start: a log
// source does not need its file to exist yet.
pack::LogSource log_source(std::string id) {
  pack::LogSource l;
  l.id = std::move(id);
  l.path = "/tmp/game.log";
  return l;
}

// Inputs that do not depend on the machine: no Steam folder to search and a text recognition
// folder that does not exist. Tests then add the one input they want present.
SourceInputs no_steam() {
  SourceInputs in;
  in.steam_folders = [] { return std::vector<fs::path>{}; };
  in.ocr_environment = ocr::OcrEnvironment{"/nonexistent-tessdata", {}};
  return in;
}

// Keeps the order in which the sources were started, so comparing the whole vector checks order as
// well as membership.
std::vector<std::string> ids(const StartedSources& s) {
  std::vector<std::string> out;
  for (const auto& source : s.sources) out.emplace_back(source->id());
  return out;
}

TEST(SourcesStart, LogTailsAlwaysStart) {
  auto p = base_pack();
  p->sources.log = {log_source("a"), log_source("b")};
  const auto started = start(p, no_steam());
  EXPECT_EQ(ids(started), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(started.skipped.empty());
  EXPECT_FALSE(started.gsi_config_written);
}

TEST(SourcesStart, WithoutSteamTheGameStateIntegrationIsSkippedWithAWarning) {
  LogLines logs;
  auto p = base_pack();
  p->sources.cs2_gsi = pack::Cs2Gsi{3000, {}};
  // A second source that can start shows that skipping one does not stop the rest.
  p->sources.log = {log_source("game-log")};
  const auto started = start(p, no_steam());
  EXPECT_EQ(ids(started), (std::vector<std::string>{"game-log"}));
  ASSERT_EQ(started.skipped.size(), 1u);
  EXPECT_EQ(started.skipped[0].source, "cs2-gsi");
  EXPECT_EQ(started.skipped[0].error.message(), "CS2 game state integration: Steam installation not found");
  const auto lines = logs.get();
  // One skipped source gives exactly one warning line; its fields are checked separately below so
  // that their order does not matter.
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_NE(line.find("WARN ovist_events::sources: event source skipped"), std::string::npos) << line;
  EXPECT_NE(line.find("game=test-game"), std::string::npos) << line;
  EXPECT_NE(line.find("source=cs2-gsi"), std::string::npos) << line;
  // The message contains spaces and is therefore quoted in the line, while the plain game and
  // source values above are not.
  EXPECT_NE(line.find("error=\"CS2 game state integration: Steam installation not found\""), std::string::npos) << line;
}

TEST(SourcesStart, TheIntegrationFileIsWrittenOnceIntoTheGivenFolder) {
  TempDir cfg;
  auto p = base_pack();
  p->sources.cs2_gsi = pack::Cs2Gsi{3456, {}};
  auto in = no_steam();
  // With the folder given, the Steam lookup is not needed; no_steam() would make it fail, as in
  // the test above.
  in.cs2_config_dir = cfg.path;
  const auto first = start(p, std::move(in));
  ASSERT_EQ(ids(first), (std::vector<std::string>{"cs2-gsi"}));
  EXPECT_TRUE(first.gsi_config_written);
  const auto file = cfg.path / "gamestate_integration_ovist.cfg";
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("\"http://127.0.0.1:3456/\""), std::string::npos);
  // The cast is unchecked and relies on the assertion above that the only source is cs2-gsi.
  const auto token = static_cast<const Cs2GsiSource&>(*first.sources[0]).token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(text.str().find(token), std::string::npos);
  // The file carries the token, so its mode must be exactly read and write for the owner, with
  // nothing for group or others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The first inputs were moved into start(), so the second run needs a new set pointing at the
  // same folder.
  auto again = no_steam();
  again.cs2_config_dir = cfg.path;
  const auto second = start(p, std::move(again));
  ASSERT_EQ(second.sources.size(), 1u);
  EXPECT_FALSE(second.gsi_config_written) << "an up-to-date file is left alone";
  // The second start has to take up the token already in the file; a new one would no longer match
  // what the untouched file says.
  EXPECT_EQ(static_cast<const Cs2GsiSource&>(*second.sources[0]).token(), token);

  // Another port: the file is replaced, keeping its token.
  const auto replaced = cs2::install_gsi_config(cfg.path, 4000);
  // The port is part of the address in the file, so going from 3456 to 4000 makes the content out
  // of date and forces a rewrite.
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->changed);
  EXPECT_EQ(replaced->token, token);
}

TEST(SourcesStart, SteamFilesLeadToTheGamesConfigFolder) {
  TempDir home;
  const fs::path fixtures = fs::path(HALVANE_EVENTS_FIXTURES) / "steam";
  const fs::path steam = home.path / "Steam";
  fs::copy(fixtures, steam, fs::copy_options::recursive);
  // The library list names real folders: put this copy's paths in.
  std::stringstream list;
  list << std::ifstream(steam / "steamapps" / "libraryfolders.vdf").rdbuf();
  std::string text = list.str();
  // The lengths 10 and 8 are those of the two placeholders. If a fixture lost one, find() would
  // return npos and replace() would throw, failing the test here.
  text.replace(text.find("STEAM_ROOT"), 10, steam.string());
  text.replace(text.find("LIBRARY2"), 8, (steam / "library2").string());
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // find_cfg_dir() reads it.
  std::ofstream(steam / "steamapps" / "libraryfolders.vdf") << text;

  // The first folder does not exist and must be passed over; the game is then found in the second
  // library, not in the Steam folder itself.
  const auto found = cs2::find_cfg_dir([&] { return std::vector<fs::path>{home.path / "missing", steam}; });
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, steam / "library2" / "steamapps" / "common" / "Counter-Strike Global Offensive" / "game" / "csgo" / "cfg");

  // The library is still listed but the game's manifest is gone. This must surface as a read error
  // naming that library, distinct from the not-installed error at the end.
  fs::remove(steam / "library2" / "steamapps" / "appmanifest_730.acf");
  const auto unreadable = cs2::find_cfg_dir([&] { return std::vector<fs::path>{steam}; });
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("reading " + (steam / "library2").string())) << unreadable.error().message();

  // Opening the file again truncates it, leaving a list cut off after its opening brace. The error
  // names the file as well as the parse problem.
  std::ofstream(steam / "steamapps" / "libraryfolders.vdf") << "\"libraryfolders\" {";
  const auto broken = cs2::find_cfg_dir([&] { return std::vector<fs::path>{steam}; });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), (steam / "steamapps" / "libraryfolders.vdf").string() + ": missing closing brace");

  // This list parses but names one library without the game, so the search ends normally and
  // reports that it is not installed.
  std::ofstream(steam / "steamapps" / "libraryfolders.vdf") << "\"libraryfolders\" { \"0\" { \"path\" \"/x\" } }";
  const auto absent = cs2::find_cfg_dir([&] { return std::vector<fs::path>{steam}; });
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "CS2 (app 730) is not installed in any Steam library");
}

std::shared_ptr<pack::Pack> vision_pack(bool ocr_rule) {
  auto p = base_pack();
  pack::VisionSettings v;
  // Set for both kinds of rule, so the colour case shows that languages alone do not call for a
  // recognizer.
  v.ocr_languages = {"en-US"};
  pack::Detector detector = ocr_rule ? pack::Detector{pack::Detector::Ocr{}} : pack::Detector{pack::Detector::Color{}};
  v.rules.push_back(pack::VisionRule{.id = "victory", .region = 0, .detector = std::move(detector), .emit = {}, .scenes = {}});
  p->vision = std::move(v);
  return p;
}

// Always answers that no frame is there yet. Start-up only needs a provider to be present, so no
// picture is required.
struct NoFrames : FrameProvider {
  std::expected<NextFrame, std::string> next_frame(std::chrono::milliseconds) override { return NoFrameYet{}; }
};

TEST(SourcesStart, VisionNeedsFramesAndForOcrRulesARecognizer) {
  {
    // Both the frames and the OCR languages are missing here, and the one error is about frames:
    // that condition is reported first.
    const auto started = start(vision_pack(true), no_steam());
    ASSERT_EQ(started.skipped.size(), 1u);
    EXPECT_EQ(started.skipped[0].error.message(), "vision needs a frame provider");
  }
  {
    auto in = no_steam();
    in.frame_provider = std::make_unique<NoFrames>();
    // Now that frames are available, the missing language data from no_steam() becomes the reason
    // for skipping.
    const auto started = start(vision_pack(true), std::move(in));
    ASSERT_EQ(started.skipped.size(), 1u);
    EXPECT_EQ(started.skipped[0].error.message(),
              "vision OCR: no OCR language available; install a Tesseract language pack such as tesseract-ocr-eng");
  }
  {
    auto in = no_steam();
    in.frame_provider = std::make_unique<NoFrames>();
    const auto started = start(vision_pack(false), std::move(in));
    ASSERT_EQ(ids(started), (std::vector<std::string>{"vision"}));
    EXPECT_EQ(static_cast<const VisionSource&>(*started.sources[0]).pipeline().recognizer(), nullptr)
        << "no recogniser without OCR rules, whatever the languages";
  }
  const auto p = vision_pack(true);
  // This shared_ptr points at the settings inside the pack but shares ownership of the whole pack,
  // so the settings cannot outlive what holds them.
  const auto refused = vision::VisionPipeline::create(std::shared_ptr<const pack::VisionSettings>(p, &*p->vision), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "pack uses OCR rules but no text recognizer is available");
  // Wrapping the pipeline's error in a SourceError adds no prefix, unlike the missing-language
  // error above, which begins with "vision OCR:".
  EXPECT_EQ(events::SourceError{events::SourceError::Vision{refused.error()}}.message(),
            "pack uses OCR rules but no text recognizer is available");
}

TEST(Ocr, TesseractReadsAVictoryBanner) {
  // The unknown first tag is passed over and the next one used. This needs Tesseract's English
  // data on the machine that runs the test.
  auto engine = ocr::create_engine(std::vector<std::string>{"xx-Unknown", "en-US"});
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ((*engine)->language(), "eng");
  auto picture = testing::load_template(fs::path(HALVANE_EVENTS_FIXTURES) / "ocr" / "victory.png");
  ASSERT_TRUE(picture) << picture.error();
  const auto lines = (*engine)->recognize(picture->image);
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 1u);
  // The comparison is made on normalized text, so the letter case of the raw line does not decide
  // the result.
  EXPECT_EQ(ocr::normalize(lines->front()), "victory") << lines->front();

  // One pixel over the limit in width only, 10001 by 1, with a buffer of matching size, so the
  // side length is the only thing to object to.
  vision::GrayImage wide{ocr::kMaxDimension + 1, 1, std::vector<std::uint8_t>(ocr::kMaxDimension + 1, 0)};
  const auto too_large = (*engine)->recognize(wide);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "image of 10001x1 exceeds the OCR engine limit of 10000 pixels per side");
}

TEST(Ocr, LanguageChoice) {
  TempDir empty;
  // A usable locale is not enough: with no language data in the folder, the result is NoLanguage.
  const auto none = ocr::create_engine({}, ocr::OcrEnvironment{empty.path, {"en_US.UTF-8"}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<OcrError::NoLanguage>());
  // What the machine offers is unknown, so a failure is accepted here and only a created engine is
  // checked.
  const auto profile = ocr::create_engine({}, ocr::OcrEnvironment::from_process());
  if (profile) {
    EXPECT_FALSE((*profile)->language().empty());
  }
  // A malformed tag is an error even though a valid one follows, whereas a well-formed but unknown
  // tag, as in the banner test, is skipped.
  const auto bad = ocr::create_engine(std::vector<std::string>{"not a tag!", "en"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<OcrError::Engine>()) << bad.error().message();
  // Region and encoding suffixes drop out of the mapping, but the script in zh-Hant counts. The C
  // locale names no language and maps to nothing.
  EXPECT_EQ(ocr::tesseract_language("en-US"), "eng");
  EXPECT_EQ(ocr::tesseract_language("pt_BR.UTF-8"), "por");
  EXPECT_EQ(ocr::tesseract_language("zh-Hant"), "chi_tra");
  EXPECT_EQ(ocr::tesseract_language("C"), std::nullopt);
}

TEST(League, LoopbackHosts) {
  for (const char* host : {"localhost", "127.0.0.1", "127.10.20.30", "[::1]", "::1"}) EXPECT_TRUE(net::is_loopback_host(host)) << host;
  for (const char* host : {"a.localhost", "localhost.example", "128.0.0.1", "::2", "", "example.com"})
    EXPECT_FALSE(net::is_loopback_host(host)) << host;
}

// The directory matters because riotgames.pem is looked up there; the port is the one the fake
// server was given.
std::shared_ptr<pack::Pack> league_pack(const fs::path& dir, std::uint16_t port) {
  auto p = base_pack();
  p->dir = dir;
  pack::LolLiveClient lol;
  lol.base_url = boost::urls::url("https://127.0.0.1:" + std::to_string(port));
  p->sources.lol_live_client = std::move(lol);
  return p;
}

// The game's own client: unchecked without Riot's root in the pack, pinned to it with one.
TEST(League, ALoopbackClientIsTrustedUnlessThePackCarriesItsRoot) {
  // Serves as the server's certificate and, once written to the pack folder, as the pinned root,
  // so the second fetch succeeds.
  const auto cert = testing::TestCertificate::make("riot-test-root");
  testing::HttpFake server(R"({"activePlayer":{},"events":{"Events":[{"EventID":0,"EventName":"GameStart","EventTime":0.02}]},
    "gameData":{"gameTime":1.5}})",
                           &cert);
  TempDir dir;
  const auto p = league_pack(dir.path, server.port());
  // Starts the sources anew on each call, so each fetch sees whichever root file is in the pack
  // folder at that moment.
  auto fetched = [&](bool expect_events) {
    const auto started = start(p, no_steam());
    ASSERT_EQ(ids(started), (std::vector<std::string>{"lol-live-client"}));
    EXPECT_TRUE(started.skipped.empty());
    const auto data = fetch_all_game_data(static_cast<const LolLiveClientSource&>(*started.sources[0]));
    if (!expect_events) {
      EXPECT_FALSE(data);
      return;
    }
    ASSERT_TRUE(data) << data.error().message;
    // The result has two layers: the outer tells whether the fetch failed, the inner whether it
    // holds a game state. Both must be present before the members are read.
    ASSERT_TRUE(*data);
    ASSERT_EQ((*data)->events.events.size(), 1u);
    EXPECT_EQ((*data)->events.events[0].event_name, "GameStart");
  };

  fetched(true);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /liveclientdata/allgamedata HTTP/1.1")) << server.requests()[0];

  cert.write_cert(dir.path / "riotgames.pem");
  fetched(true);
  // A server whose chain leads elsewhere than the pack's root is refused.
  testing::TestCertificate::make("another-root").write_cert(dir.path / "riotgames.pem");
  // The server is unchanged; only the root file was overwritten. The source still starts, and the
  // refusal shows up in the fetch.
  fetched(false);
}

TEST(League, OnlyALoopbackHostLoosensTheChecks) {
  struct Row {
    std::string base;
    bool root_in_pack;
    bool verify_peer, verify_host, pinned;
  };
  // Loopback without a root turns both checks off; with a root, the peer is checked against it but
  // the host name is not. The last two hosts are not loopback, so both checks stay on, and the
  // root in the last row's pack is not pinned.
  const std::vector<Row> rows{
      {"https://127.0.0.1:2999", false, false, false, false},
      {"https://[::1]:2999", false, false, false, false},
      {"https://localhost:2999", true, true, false, true},
      {"https://a.localhost:2999", false, true, true, false},
      {"https://league.example:2999", true, true, true, false},
  };
  for (const auto& row : rows) {
    TempDir dir;
    if (row.root_in_pack) testing::TestCertificate::make("riot-test-root").write_cert(dir.path / "riotgames.pem");
    pack::LolLiveClient settings;
    settings.base_url = boost::urls::url(row.base);
    auto built = check_local_url(std::move(settings), dir.path);
    ASSERT_TRUE(built) << row.base << ": " << built.error().message;
    const auto& options = built->client().options();
    EXPECT_EQ(options.verify_peer, row.verify_peer) << row.base;
    EXPECT_EQ(options.verify_host, row.verify_host) << row.base;
    EXPECT_EQ(options.pinned_root.has_value(), row.pinned) << row.base;
    // The timeout and the proxy setting do not depend on the host or the root, so they have no
    // column in the table.
    EXPECT_EQ(options.timeout, std::chrono::seconds(2)) << row.base;
    EXPECT_FALSE(options.use_system_proxy) << row.base;
  }
}

// The packs that ship: each starts every source it names on a PC without the game's own
// set-up (the CS2 file goes to a folder of the test's), and nothing is skipped.
TEST(SourcesStart, TheShippedPacksStartTheirSources) {
  auto report = pack::load::load_game_catalog(HALVANE_SHIPPED_PACKS);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->failures.empty());
  std::vector<std::string> with_pack;
  for (const auto& game : report->games) {
    // The catalogue may list games without a pack; they have no sources to start and are left out
    // of the final comparison.
    if (!game.pack) continue;
    with_pack.push_back(game.id);
    TempDir cfg;
    auto inputs = no_steam();
    inputs.cs2_config_dir = cfg.path;
    const auto started = start(game.pack, std::move(inputs));
    // Reports each skipped source without stopping, so one run shows the problems of all the
    // packs.
    for (const auto& skipped : started.skipped)
      ADD_FAILURE() << game.id << ": " << skipped.source << ": " << skipped.error.message();
    // Counts the log, CS2 and League sources a pack names. Vision is not counted: without a frame
    // provider it would be skipped and already reported above.
    std::size_t named = game.pack->sources.log.size();
    if (game.pack->sources.cs2_gsi) ++named;
    if (game.pack->sources.lol_live_client) ++named;
    EXPECT_EQ(started.sources.size(), named) << game.id;
  }
  // Sorted so that the check does not depend on the order in which the catalogue lists its games.
  std::sort(with_pack.begin(), with_pack.end());
  EXPECT_EQ(with_pack, (std::vector<std::string>{"cs2", "dev-game", "league-of-legends"}));
}

}  // namespace
}  // namespace ovist_events::sources
