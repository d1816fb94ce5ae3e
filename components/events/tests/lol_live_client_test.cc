// The League live-client source: its polls against a loopback HTTPS stand-in, run on the
// runtime with a real observation queue, and the event conversion on its own.
#include <gtest/gtest.h>

#include <mutex>

#include "events/sources/lol/convert.h"
#include "events/sources/lol/poll.h"
#include "events/sources/start.h"
#include "http_fake.h"
#include "pack_dir.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace ovist_events::sources::lol {
namespace {

using namespace std::chrono_literals;
namespace observed = engine::observed;
namespace log = ovist_runtime::log;
using engine::Observation;
using engine::ObservationKind;
using ovist_protocol::games::Lost;
using ovist_protocol::games::MatchResult;
using ovist_protocol::games::Won;
using Clock = engine::Instant::clock;

// One blocking request for the whole game state, read as the poll task reads its replies.
PollResult fetch_all_game_data(const LolLiveClientSource& source) {
  return read_reply(source.client().get(all_game_data_url(source.settings().base_url)));
}

// Every log line of the League target, at any level.
struct TraceLines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  TraceLines() {
    log::install(std::make_unique<log::Logger>(*log::Filter::parse("ovist_events::sources::lol=trace"),
                                               [l = lines, m = m](std::string_view line) {
                                                 std::lock_guard lock(*m);
                                                 l->emplace_back(line);
                                               },
                                               false));
  }
  ~TraceLines() { log::install(std::make_unique<log::Logger>(*log::Filter::parse("off"), [](std::string_view) {}, false)); }
  std::vector<std::string> get() const {
    std::lock_guard lock(*m);
    return *lines;
  }
};

// A source polling every 20 ms at `base`, trusting the stand-in's certificate as the pack's root.
struct League {
  testing::TempDir dir;
  std::optional<LolLiveClientSource> source;
  League(const std::string& base, const testing::TestCertificate& cert, pack::NameTable map_names = {}) {
    cert.write_cert(dir.path() / kLeagueRootFile);
    pack::LolLiveClient settings;
    settings.base_url = boost::urls::url(base);
    settings.poll_interval = 20ms;
    settings.map_names = std::move(map_names);
    auto built = check_local_url(std::move(settings), dir.path());
    EXPECT_TRUE(built) << built.error().message;
    source.emplace(std::move(built.value()));
  }
};

struct RunOutcome {
  SourceResult result;
  std::vector<Observation> seen;
};

// Runs the source until `done` holds for the requests the stand-in has read, then cancels it.
template <class Done>
RunOutcome run_until(League& league, Done done, bool close_engine = false) {
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Observation>();
  if (close_engine) rx.close();
  ovist_runtime::CancellationSource cancel;
  auto handle = rt.spawn(league.source->run(engine::ObservationSender(std::move(tx), GameEventSource::official_api), cancel.token()));
  const auto give_up = Clock::now() + 10s;
  while (!done() && !handle.is_finished() && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  cancel.cancel();
  auto joined = rt.block_on(handle.join());
  EXPECT_TRUE(joined.has_value());
  RunOutcome out{joined ? std::move(*joined) : SourceResult{}, {}};
  while (auto o = rx.try_recv()) out.seen.push_back(std::move(*o));
  return out;
}

std::string event(int id, std::string_view name, double time, std::string_view extra = "") {
  return fmt::format(R"({{"EventID":{},"EventName":"{}","EventTime":{}{}{}}})", id, name, time, extra.empty() ? "" : ",", extra);
}

std::string game(double game_time, const std::vector<std::string>& events) {
  std::string list;
  for (const auto& e : events) list += (list.empty() ? "" : ",") + e;
  return fmt::format(R"({{"activePlayer":{{"riotId":"Me#EUW","level":3}},"allPlayers":[],
    "events":{{"Events":[{}]}},"gameData":{{"gameMode":"CLASSIC","gameTime":{},"mapName":"Map11"}}}})",
                     list, game_time);
}

TEST(LeagueSource, ReportsEachNewEventOnceAtThePollInstantMinusItsAge) {
  const auto cert = testing::TestCertificate::make("riot-test-root");
  const std::vector<std::string> first = {
      event(0, "GameStart", 0.0),
      event(1, "ChampionKill", 20.0, R"("KillerName":"Me","VictimName":"Them","Assisters":[])"),
      event(2, "ChampionKill", 25.0, R"("KillerName":"Them#NA1","VictimName":"Me#EUW")"),
      event(3, "DragonKill", 26.0, R"("KillerName":"Ally","Assisters":["Me#KR"],"DragonType":"Elder")"),
      event(4, "MinionsSpawning", 27.0),
      event(5, "TurretKilled", 28.0, R"("KillerName":"Minion_T100","Assisters":[])"),
  };
  auto second = first;
  second.push_back(event(6, "InhibKilled", 40.0, R"("KillerName":"Me")"));
  second.push_back(event(7, "GameEnd", 45.0, R"("Result":"Win")"));
  // The loading screen first (game time 0), then the match twice, then two more events.
  testing::HttpFake server({{200, game(0, {})}, {200, game(30, first)}, {200, game(30, first)}, {200, game(45, second)}},
                           &cert);
  League league(fmt::format("https://127.0.0.1:{}", server.port()), cert, {{"Map11", "Summoner's Rift"}});
  const auto before = Clock::now();
  const auto out = run_until(league, [&] { return server.requests().size() >= 6; });
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /liveclientdata/allgamedata HTTP/1.1")) << server.requests()[0];

  const std::vector<ObservationKind> expected = {
      observed::MatchStart{"Summoner's Rift", "CLASSIC"}, observed::Kill{}, observed::Death{},
      observed::Objective{"dragon:elder"}, observed::Objective{"inhibitor"}, observed::MatchEnd{MatchResult{Won{}}}};
  ASSERT_EQ(out.seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out.seen[i].kind, expected[i]) << i;
    EXPECT_EQ(out.seen[i].confidence, 1.0f);
    EXPECT_EQ(out.seen[i].source, GameEventSource::official_api);
  }
  // One poll stamps its events by their ages: 30, 10, 5 and 4 s before it.
  EXPECT_EQ(out.seen[1].at - out.seen[0].at, 20s);
  EXPECT_EQ(out.seen[2].at - out.seen[0].at, 25s);
  EXPECT_EQ(out.seen[3].at - out.seen[0].at, 26s);
  EXPECT_GE(out.seen[0].at + 30s, before);
  EXPECT_LE(out.seen[0].at + 30s, Clock::now());
  // The later poll's new events: 5 s and 0 s before it.
  EXPECT_EQ(out.seen[5].at - out.seen[4].at, 5s);
  EXPECT_GE(out.seen[4].at, out.seen[0].at + 30s - 5s);
}

TEST(LeagueSource, TheRequestResolvesAgainstTheBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://127.0.0.1:2999", "https://127.0.0.1:2999/liveclientdata/allgamedata"},
      {"https://127.0.0.1:2999/", "https://127.0.0.1:2999/liveclientdata/allgamedata"},
      {"https://localhost/api/", "https://localhost/api/liveclientdata/allgamedata"},
      {"https://localhost/api?x=1", "https://localhost/liveclientdata/allgamedata"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(all_game_data_url(boost::urls::url(base)), url) << base;
}

TEST(LeagueSource, ProxySettingsAreNotUsed) {
  const auto cert = testing::TestCertificate::make("riot-test-root");
  testing::HttpFake server(game(0, {}), &cert);
  testing::HttpFake proxy(std::vector<testing::FakeReply>{{403, ""}});
  const std::string address = fmt::format("http://127.0.0.1:{}", proxy.port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, address.c_str(), 1);
  League league(fmt::format("https://127.0.0.1:{}", server.port()), cert);
  const auto data = fetch_all_game_data(*league.source);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(LeagueSource, EventsOlderThanTheTaskAreHandledButNotReported) {
  const auto cert = testing::TestCertificate::make("riot-test-root");
  // Ten minutes in: everything listed so far happened before the recording.
  testing::HttpFake server({{200, game(600, {event(0, "GameStart", 0.0), event(1, "ChampionKill", 590, R"("KillerName":"Me")")})},
                            {200, game(601, {event(0, "GameStart", 0.0), event(1, "ChampionKill", 590, R"("KillerName":"Me")"),
                                             event(2, "ChampionKill", 600.5, R"("VictimName":"Me")")})}},
                           &cert);
  League league(fmt::format("https://127.0.0.1:{}", server.port()), cert);
  const auto out = run_until(league, [&] { return server.requests().size() >= 3; });
  ASSERT_TRUE(out.result);
  ASSERT_EQ(out.seen.size(), 1u);
  EXPECT_EQ(out.seen[0].kind, ObservationKind(observed::Death{}));
}

TEST(LeagueSource, FailedPollsReportNothingAndPollingGoesOn) {
  const auto cert = testing::TestCertificate::make("riot-test-root");
  // A port nobody listens on.
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    closed_port = a.local_endpoint().port();
  }
  struct Case {
    const char* what;
    std::optional<testing::FakeReply> reply;  // none: no server
    const char* trace;                        // the error logged, or none
  };
  const Case cases[] = {
      {"no server", std::nullopt, "error sending request for url"},
      {"status 404", testing::FakeReply{404, game(30, {event(0, "GameStart", 0.0)})}, nullptr},
      {"unreadable reply", testing::FakeReply{200, R"({"events":{},"gameData":{"gameTime":1}})"},
       "error decoding response body: missing field `activePlayer`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceLines lines;
    std::optional<testing::HttpFake> server;
    if (c.reply) server.emplace(std::vector<testing::FakeReply>{*c.reply}, &cert);
    League league(fmt::format("https://127.0.0.1:{}", server ? server->port() : closed_port), cert);
    const auto polls = [&] { return server ? server->requests().size() : lines.get().size(); };
    const auto out = run_until(league, [&] { return polls() >= 3; });
    EXPECT_TRUE(out.result);
    EXPECT_TRUE(out.seen.empty());
    EXPECT_GE(polls(), 3u) << "polling goes on";
    const auto logged = lines.get();
    if (!c.trace) {
      EXPECT_TRUE(logged.empty()) << logged.front();
      continue;
    }
    ASSERT_FALSE(logged.empty());
    for (const auto& line : logged) {
      EXPECT_NE(line.find("TRACE ovist_events::sources::lol: live client API not available error="), std::string::npos) << line;
      EXPECT_NE(line.find(c.trace), std::string::npos) << line;
    }
  }
}

TEST(LeagueSource, AClosedEngineEndsTheSource) {
  const auto cert = testing::TestCertificate::make("riot-test-root");
  testing::HttpFake server({{200, game(0, {})}, {200, game(5, {event(0, "GameStart", 1.0)})}}, &cert);
  League league(fmt::format("https://127.0.0.1:{}", server.port()), cert);
  const auto out = run_until(league, [] { return false; }, /*close_engine=*/true);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(), "event engine is no longer receiving observations");
}

// The conversion on its own.

LiveEvent live(std::uint64_t id, std::string name, double time) {
  LiveEvent e;
  e.event_id = id;
  e.event_name = std::move(name);
  e.event_time = time;
  return e;
}

AllGameData payload(std::vector<LiveEvent> events, double game_time = 100) {
  AllGameData d;
  d.active_player.riot_id_game_name = "Me";
  d.events.events = std::move(events);
  d.game_data.game_time = game_time;
  return d;
}

std::vector<ObservationKind> kinds(const std::vector<DatedKind>& dated) {
  std::vector<ObservationKind> out;
  for (const auto& d : dated) out.push_back(d.kind);
  return out;
}

TEST(LeagueConversion, WhatEachEventMeansForThePlayer) {
  auto with = [](LiveEvent e, auto&& fill) {
    fill(e);
    return e;
  };
  struct Case {
    const char* what;
    LiveEvent event;
    std::vector<ObservationKind> expected;
  };
  const Case cases[] = {
      {"kill written with a tag line", with(live(0, "ChampionKill", 1), [](LiveEvent& e) { e.killer_name = "Me#EUW"; }),
       {observed::Kill{}}},
      {"killer and assister", with(live(0, "ChampionKill", 1), [](LiveEvent& e) {
         e.killer_name = "Me";
         e.assisters = {"Other", "Me#KR"};
       }),
       {observed::Kill{}, observed::Assist{}}},
      {"a name that only starts like the player's", with(live(0, "ChampionKill", 1), [](LiveEvent& e) { e.killer_name = "Meow"; }), {}},
      {"the player's death", with(live(0, "ChampionKill", 1), [](LiveEvent& e) { e.victim_name = "Me"; }), {observed::Death{}}},
      {"dragon without a type", with(live(0, "DragonKill", 1), [](LiveEvent& e) { e.killer_name = "Me"; }),
       {observed::Objective{"dragon"}}},
      {"dragon type lower-cased", with(live(0, "DragonKill", 1), [](LiveEvent& e) {
         e.assisters = {"Me"};
         e.dragon_type = "ÉLDER";
       }),
       {observed::Objective{"dragon:élder"}}},
      {"turret by a minion", with(live(0, "TurretKilled", 1), [](LiveEvent& e) { e.killer_name = "Minion_T200L1S04N0003"; }), {}},
      {"turret assisted", with(live(0, "TurretKilled", 1), [](LiveEvent& e) { e.assisters = {"Me"}; }),
       {observed::Objective{"turret"}}},
      {"baron", with(live(0, "BaronKill", 1), [](LiveEvent& e) { e.killer_name = "Me"; }), {observed::Objective{"baron"}}},
      {"voidgrubs", with(live(0, "HordeKill", 1), [](LiveEvent& e) { e.killer_name = "Me"; }), {observed::Objective{"voidgrub"}}},
      {"herald", with(live(0, "HeraldKill", 1), [](LiveEvent& e) { e.assisters = {"Me"}; }), {observed::Objective{"herald"}}},
      {"first blood", with(live(0, "FirstBlood", 1), [](LiveEvent& e) { e.recipient = "Me"; }),
       {observed::Custom{"firstBlood", std::nullopt}}},
      {"someone else's ace", with(live(0, "Ace", 1), [](LiveEvent& e) { e.acer = "Other"; }), {}},
      {"ace", with(live(0, "Ace", 1), [](LiveEvent& e) { e.acer = "Me"; }), {observed::Custom{"ace", std::nullopt}}},
      {"lost", with(live(0, "GameEnd", 1), [](LiveEvent& e) { e.result = "Lose"; }), {observed::MatchEnd{MatchResult{Lost{}}}}},
      {"another result", with(live(0, "GameEnd", 1), [](LiveEvent& e) { e.result = "Remake"; }), {observed::MatchEnd{}}},
      {"a name in another case", with(live(0, "championkill", 1), [](LiveEvent& e) { e.killer_name = "Me"; }), {}},
  };
  for (const auto& c : cases) {
    LiveClientState state;
    EXPECT_EQ(kinds(convert_events(state, payload({c.event}), 0)), c.expected) << c.what;
    EXPECT_EQ(state.last_event, 0u) << c.what << ": handled either way";
  }
}

TEST(LeagueConversion, MatchStartNamesAndAges) {
  LiveClientState state;
  state.map_names = {{"Map11", "Summoner's Rift"}};
  auto data = payload({live(0, "GameStart", 0), live(1, "GameStart", 150), live(2, "GameStart", 99.75)}, 100);
  data.game_data.map_name = "Map11";
  data.game_data.game_mode = "ARAM";
  const auto out = convert_events(state, data, -1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (DatedKind{100s, observed::MatchStart{"Summoner's Rift", "ARAM"}}));
  EXPECT_EQ(out[1].age, 0s) << "an event after the game time happened now";
  EXPECT_EQ(out[2].age, 250ms);

  LiveClientState other;
  data.game_data.map_name = "Map12";
  data.game_data.game_mode.reset();
  EXPECT_EQ(convert_events(other, payload({live(0, "GameStart", 0)}), 0)[0].kind,
            ObservationKind(observed::MatchStart{std::nullopt, std::nullopt}));
  EXPECT_EQ(convert_events(other, data, 0)[0].kind, ObservationKind(observed::MatchStart{"Map12", std::nullopt}))
      << "ids go on: only the later events";
}

TEST(LeagueConversion, WhichEventsAreNew) {
  auto kill = [](std::uint64_t id, double time) {
    auto e = live(id, "ChampionKill", time);
    e.killer_name = "Me";
    return e;
  };
  LiveClientState state;
  // Event 4 after event 9 is never reported; event 1 lies before the origin and is handled.
  auto first = convert_events(state, payload({kill(1, 10), kill(9, 60), kill(4, 70)}), 50);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].age, 40s);
  EXPECT_EQ(state.last_event, 9u);
  EXPECT_TRUE(convert_events(state, payload({kill(1, 10), kill(9, 60), kill(4, 70), kill(10, 80)}), 50).size() == 1u);

  LiveClientState fresh;
  std::vector<LiveEvent> six, eight;
  for (std::uint64_t i = 0; i < 8; ++i) (i < 6 ? six : eight).push_back(kill(i, 60 + static_cast<double>(i)));
  EXPECT_EQ(convert_events(fresh, payload(six), 0).size(), 6u);
  eight.insert(eight.begin(), six.begin(), six.end());
  const auto later = convert_events(fresh, payload(eight), 0);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].age, 100s - 66s);
  EXPECT_EQ(later[1].age, 100s - 67s);

  LiveClientState nameless;
  auto data = payload({live(0, "GameStart", 0), kill(1, 1), live(2, "GameEnd", 2)});
  data.active_player = {};
  EXPECT_EQ(kinds(convert_events(nameless, data, 0)),
            (std::vector<ObservationKind>{observed::MatchStart{}, observed::MatchEnd{}}))
      << "without the player's names only the match's start and end";
}

TEST(LeagueConversion, DatedKindsOfOneEventShareItsAge) {
  std::vector<DatedKind> out{{1s, observed::Death{}}};
  append_dated_kinds(out, 3s, {observed::Kill{}, observed::Assist{}, observed::Death{}});
  append_dated_kinds(out, 4s, {});
  EXPECT_EQ(out, (std::vector<DatedKind>{{1s, observed::Death{}}, {3s, observed::Kill{}}, {3s, observed::Assist{}},
                                         {3s, observed::Death{}}}));
}

}  // namespace
}  // namespace ovist_events::sources::lol
