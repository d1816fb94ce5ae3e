// The demo match through the running program: `ovist-recorder run --simulated --sim-speed 10
// --sim-game demo --packs-dir D` over a packs folder written here, with both auto-clip rules of the
// pack switched on; judged by the /v1/ws frames and the library file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "protocol/json.h"
#include "protocol/settings/account_settings.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;
namespace ps = ovist_protocol::settings;
using Ev = st::DaemonEventKinds;
using ovist_protocol::MediaTime;

constexpr const char* kPack = R"(schema = 1
[game]
id = "demo"
name = "Demo"
[detection]
processes = ["demo.exe"]
[events]
streak_window_ms = 10000
[[sources.log]]
id = "quiet"
path = "never-written.log"
poll_interval_ms = 1000
[[sources.log.rules]]
id = "never"
pattern = '^never$'
emit = [{ type = "death" }]
[[auto_clip]]
id = "died"
title = "Died"
trigger = { type = "death" }
pre_ms = 5000
post_ms = 3000
[[auto_clip]]
id = "streak"
title = "{streak} kills"
trigger = { type = "killStreak", min = 2 }
)";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

games::GameEventKind kill(std::uint32_t streak, bool headshot) { return games::Kill{streak, headshot, "Brix"}; }

// The demo match's events in script order.
std::vector<games::GameEventKind> demo_match() {
  std::vector<games::GameEventKind> out{games::MatchStart{"Verrin", "Tollrun"}};
  const std::vector<std::optional<bool>> won{true, false, true};
  for (std::uint32_t round = 1; round <= 3; ++round) {
    out.push_back(games::RoundStart{round});
    out.push_back(kill(1, false));
    out.push_back(kill(2, true));
    if (round == 3) out.push_back(kill(3, false));
    out.push_back(games::Assist{});
    out.push_back(games::Death{});
    out.push_back(games::RoundEnd{round, won[round - 1]});
  }
  out.push_back(games::MatchEnd{games::MatchResult{games::Placed{1, 4}}});
  return out;
}

class DemoMatchProgram : public RecordingProgram {};

TEST_F(DemoMatchProgram, TheScriptedMatchBecomesEventsAMatchAndAutomaticClips) {
  const fs::path packs = tmp_.path() / "packs";
  write(packs / "games.toml", "schema = 1\n");
  write(packs / "demo" / "pack.toml", kPack);
  launch({"--sim-game", "demo", "--packs-dir", packs.string()});
  ASSERT_TRUE(process_->wait_for_output("game started game=demo")) << process_->out();

  // Both rules on for the game.
  const auto got = request(1, R"({"type":"getAccountSettings"})");
  const auto* ok = got.get<api::ResponseResult::Ok>();
  ASSERT_NE(ok, nullptr);
  const auto* body = ok->body.get<api::bodies::AccountSettings>();
  ASSERT_NE(body, nullptr);
  ps::AccountSettings account = body->settings;
  account.games = {ps::GameSettings{ovist_protocol::GameId{"demo"}, true, {"died", "streak"}}};
  expect_ok(2, R"({"type":"updateAccountSettings","settings":)" + ovist_protocol::json::to_json(account) + "}");

  expect_ok(3, R"({"type":"startSession"})");
  const auto recording = until([](const auto& e) {
    const auto* s = status_of(e);
    const auto* rec = s ? s->state.template get<st::RecorderState::Recording>() : nullptr;
    return rec && rec->game && rec->game->id.value == "demo";
  });
  ASSERT_TRUE(recording);
  const auto session = status_of(events_[*recording])->state.get<st::RecorderState::Recording>()->session_id;

  // The match's 21 events of this session, in script order.
  std::vector<games::GameEvent> seen;
  std::size_t from = 0;
  while (seen.size() < 21) {
    const auto at = until([&](const auto& e) {
      const auto* g = e.template get<Ev::GameEvent>();
      return g && g->event.session_id == session;
    }, from);
    ASSERT_TRUE(at) << "only " << seen.size() << " game events";
    seen.push_back(events_[*at].get<Ev::GameEvent>()->event);
    from = *at + 1;
  }
  std::vector<games::GameEventKind> kinds;
  for (const auto& e : seen) {
    kinds.push_back(e.kind);
    EXPECT_EQ(e.source, games::GameEventSource::vision);
    EXPECT_FLOAT_EQ(e.confidence, 0.97F);
    EXPECT_EQ(e.game.value, "demo");
  }
  EXPECT_EQ(kinds, demo_match());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].at, seen[i].at);

  // The finished match in the session.
  const auto updated = until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id == session && !s->matches.empty();
  });
  ASSERT_TRUE(updated);
  const auto& match = session_of(events_[*updated])->matches.front();
  EXPECT_EQ(match.range, (pl::MediaRange{seen.front().at, seen.back().at}));
  EXPECT_EQ(std::make_tuple(match.kills, match.deaths, match.assists), std::make_tuple(7u, 3u, 3u));
  EXPECT_EQ(match.map, "Verrin");
  EXPECT_EQ(match.mode, "Tollrun");

  // The automatic clips, with ranges from their events' times.
  std::vector<pl::Clip> clips;
  for (std::size_t i = 0; i < events_.size(); ++i)
    if (const auto* c = events_[i].get<Ev::ClipCreated>(); c && c->clip.session_id == session) clips.push_back(c->clip);
  while (std::none_of(clips.begin(), clips.end(), [](const pl::Clip& c) { return c.title == "3 kills"; })) {
    const auto at = until([&](const auto& e) {
      const auto* c = e.template get<Ev::ClipCreated>();
      return c && c->clip.session_id == session &&
             std::none_of(clips.begin(), clips.end(), [&](const pl::Clip& k) { return k.id == c->clip.id; });
    });
    ASSERT_TRUE(at) << "no \"3 kills\" clip";
    clips.push_back(events_[*at].get<Ev::ClipCreated>()->clip);
  }
  ASSERT_GE(clips.size(), 3u);
  EXPECT_EQ(clips[0].title, "2 kills");
  EXPECT_EQ(clips[1].title, "Died");
  const auto us = [](std::int64_t v) { return MediaTime{v}; };
  // The first streak: kills [2] and [3], pre 8 s (the default) and post 3 s.
  EXPECT_EQ(clips[0].range, (pl::MediaRange{us(seen[2].at.value - 8'000'000), us(seen[3].at.value + 3'000'000)}));
  EXPECT_EQ(clips[1].range, (pl::MediaRange{us(seen[5].at.value - 5'000'000), us(seen[5].at.value + 3'000'000)}));
  const auto& triple = *std::find_if(clips.begin(), clips.end(), [](const pl::Clip& c) { return c.title == "3 kills"; });
  EXPECT_EQ(triple.range, (pl::MediaRange{us(seen[14].at.value - 8'000'000), us(seen[16].at.value + 3'000'000)}));
  for (const auto& c : clips) EXPECT_TRUE(c.origin.is<pl::AutoOrigin>()) << c.title;

  // Each becomes ready.
  for (const auto& clip : clips) {
    const auto ready = until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == clip.id && u->clip.state.template is<pl::ClipReady>();
    });
    EXPECT_TRUE(ready) << clip.title << " never became ready";
  }

  // The library holds the events and the match.
  const fs::path db = data() / "library.sqlite3";
  const auto where = " WHERE session_id = '" + session.to_string() + "'";
  EXPECT_GE(std::stoi(query_text(db, "SELECT COUNT(*) FROM game_events" + where)), 21);
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM game_events" + where + " AND source = '\"vision\"'"),
            query_text(db, "SELECT COUNT(*) FROM game_events" + where));
  EXPECT_GE(std::stoi(query_text(db, "SELECT json_array_length(matches) FROM sessions WHERE id = '" +
                                         session.to_string() + "'")),
            1);
}

// A CS2 pack's search of Steam's files goes on beside the capture: with a hostile library list in
// the home folder (one library under 1,024 spellings, each listing CS2, and a manifest of 4 MiB
// without a game folder), the session starts at once, the recorder answers getStatus all along,
// and the source's failure shows in the status once the search has ended. Before, the start
// waited for a read of the manifest per spelling (80 s), and the recorder answered nothing
// meanwhile.
TEST_F(DemoMatchProgram, AHostileSteamLibraryListHoldsNeitherTheStartNorTheRecorder) {
  const fs::path packs = tmp_.path() / "packs";
  write(packs / "games.toml", "schema = 1\n");
  write(packs / "demo" / "pack.toml", "schema = 1\n[game]\nid = \"demo\"\nname = \"Demo\"\n[detection]\n"
                                      "processes = [\"demo.exe\"]\n[sources.cs2_gsi]\nport = 3099\n");
  const fs::path lib = tmp_.path() / "lib";
  std::string manifest = "\"AppState\"\n{\n\t\"appid\"\t\"730\"\n";
  for (int n = 0; manifest.size() < (4u << 20) - 64; ++n) manifest += "\t\"k" + std::to_string(n) + "\"\t\"v\"\n";
  write(lib / "steamapps" / "appmanifest_730.acf", manifest + "}\n");
  std::string list = "\"libraryfolders\"\n{\n";
  for (std::size_t n = 0; n < 1024; ++n) {
    std::string path = lib.string();
    for (int bit = 0; bit < 10; ++bit) path += (n >> bit) & 1 ? "/." : "//";
    list += "\t\"" + std::to_string(n) + "\"\n\t{\n\t\t\"path\"\t\"" + path + "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"730\"\t\"1\"\n\t\t}\n\t}\n";
  }
  write(tmp_.path() / ".steam" / "steam" / "steamapps" / "libraryfolders.vdf", list + "}\n");

  launch({"--sim-game", "demo", "--packs-dir", packs.string()});
  ASSERT_TRUE(process_->wait_for_output("game started game=demo")) << process_->out();
  // Each answer within a generous 30 s: the search once held the start, and every answer behind
  // it, for 80 s.
  const auto answered_soon = [&](int id, const std::string& command) {
    const auto asked = std::chrono::steady_clock::now();
    auto reply = body(id, command);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << command;
    return reply;
  };
  (void)answered_soon(1, R"({"type":"startSession"})");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<st::Problem::EventSourceFailed> failed;
  bool recording = false;
  for (int id = 2; !failed && std::chrono::steady_clock::now() < deadline; ++id) {
    const auto reply = answered_soon(id, R"({"type":"getStatus"})");
    const auto* status = reply.get<api::bodies::Status>();
    ASSERT_NE(status, nullptr) << "getStatus is answered while the search runs";
    recording = status->status.state.is<st::RecorderState::Recording>();
    for (const auto& problem : status->status.problems)
      if (const auto* f = problem.get<st::Problem::EventSourceFailed>(); f && f->source == "cs2-gsi") failed = *f;
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(failed) << "the search ended with the source's failure";
  EXPECT_EQ(failed->detail, "CS2 game state integration: CS2 (app 730) is not installed in any Steam library");
  EXPECT_TRUE(recording);
  stop();
}

TEST_F(DemoMatchProgram, ALogPathNamedByItsAppDataVariableIsFollowedWhereverTheUserKeepsThatFolder) {
  const fs::path packs = tmp_.path() / "packs";
  write(packs / "games.toml", "schema = 1\n");
  write(packs / "demo" / "pack.toml", "schema = 1\n[game]\nid = \"demo\"\nname = \"Demo\"\n[detection]\n"
                                      "processes = [\"demo.exe\"]\n[[sources.log]]\nid = \"game-log\"\n"
                                      "path = \"%LOCALAPPDATA%\\\\Demo\\\\game.log\"\nfrom = \"start\"\npoll_interval_ms = 50\n"
                                      "[[sources.log.rules]]\nid = \"died\"\npattern = '^died$'\n"
                                      "emit = [{ type = \"death\" }]\n");
  // The user's data folder outside the home folder, where the variable points.
  TempDir data_home;
  write(data_home.path() / "Demo" / "game.log", "died\n");
  launch({"--sim-game", "demo", "--packs-dir", packs.string()}, {"XDG_DATA_HOME=" + data_home.path().string()});
  ASSERT_TRUE(process_->wait_for_output("game started game=demo")) << process_->out();
  expect_ok(1, R"({"type":"startSession"})");
  const auto died = until([](const auto& e) {
    const auto* g = e.template get<Ev::GameEvent>();
    return g && g->event.source == games::GameEventSource::log_file && g->event.kind.template is<games::Death>();
  });
  EXPECT_TRUE(died) << process_->out();
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
