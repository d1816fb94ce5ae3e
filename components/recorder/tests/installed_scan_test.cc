// Scan passes over test sources: the combined and sorted list, storing, events, the deadline
// with its finisher, the exe lookup and the icon lookup.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "recorder/installed/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "installed_support.h"
#include "library_support.h"
#include "runtime/time.h"
#include "support/captured_log.h"
#include "support/growth.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace games = ovist_protocol::games;
using installed::LauncherEntry;
using ovist_protocol::games::Launcher;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Returns its entries, after the gate opens when one is given.
class TestSource final : public installed::ScanSource {
 public:
  TestSource(std::string name, std::vector<LauncherEntry> entries) : name_(std::move(name)), entries_(std::move(entries)) {}
  std::string name() const override { return name_; }
  std::string thread_name() const override { return "games-test"; }
  std::vector<LauncherEntry> scan() const override {
    ++scans;
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
    if (throws) throw std::runtime_error("boom");
    return entries_;
  }
  void hold() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  mutable std::atomic<int> scans{0};
  bool throws = false;

 private:
  std::string name_;
  std::vector<LauncherEntry> entries_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool open_ = true;
};

class InstalledScanTest : public LibraryTest {
 protected:
  LauncherEntry game(const std::string& key, const std::string& name, Launcher launcher = Launcher::steam) {
    home_.mkdir("games/" + key);
    return LauncherEntry{.key = key, .name = name, .install_dir = home_ / ("games/" + key), .launcher = launcher};
  }
  std::shared_ptr<installed::State> make(std::vector<std::shared_ptr<TestSource>> sources,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                         ovist_runtime::BlockingPool* blocking = nullptr) {
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(64);
    events_ = std::move(rx);
    installed::State::Init init;
    for (auto& s : sources) init.sources.push_back(s);
    init.deadline = deadline;
    init.probe = probe_;
    init.icons_dir = home_ / "icons";
    init.blocking = blocking;
    std::vector<ovist_events::pack::KnownGame> known;
    known.push_back({.id = "cs2", .name = "Counter-Strike 2", .detection = {.steam_app_id = 730}});
    init.catalog = ovist_events::pack::GameCatalog(std::move(known));
    return installed::State::create(open(), tx, std::move(init));
  }
  std::vector<std::string> ids(const std::vector<games::InstalledGame>& list) {
    std::vector<std::string> out;
    for (const auto& g : list) out.push_back(g.game.value);
    return out;
  }
  std::vector<DaemonEventKinds::InstalledGamesChanged> changes() {
    std::vector<DaemonEventKinds::InstalledGamesChanged> out;
    while (auto e = events_->try_recv())
      if (const auto* c = e->get<DaemonEventKinds::InstalledGamesChanged>()) out.push_back(*c);
    return out;
  }
  std::optional<std::string> stored() {
    RawDb raw(db_path());
    return raw.one("SELECT value FROM meta WHERE key = 'installed_games'");
  }

  FixtureHome home_;
  std::shared_ptr<FakeProbe> probe_ = std::make_shared<FakeProbe>();
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> events_;
};

TEST_F(InstalledScanTest, APassListsStoresAndPublishesInOrder) {
  auto steam = std::make_shared<TestSource>(
      "Steam", std::vector<LauncherEntry>{game("b1", "beta"), game("a1", "Alpha"), game("a2", "alpha2")});
  auto cs = game("730", "CS");
  cs.steam_app = 730;
  auto epic = std::make_shared<TestSource>(
      "Epic Games", std::vector<LauncherEntry>{game("b1", "beta again"), cs, game("gone", "Gone", Launcher::epic)});
  fs::remove_all(home_ / "games/gone");
  auto state = make({steam, epic});
  EXPECT_FALSE(state->cached());
  auto listed = wait(installed::list(state, false));
  EXPECT_FALSE(listed.scanning);
  EXPECT_EQ(ids(listed.games), (std::vector<std::string>{"cs2", "steam-a1", "steam-a2", "steam-b1"}))
      << "catalogued first, then by lower-cased name; the first source wins a repeated id";
  EXPECT_EQ(listed.games[3].name, "beta");
  EXPECT_EQ(ovist_protocol::json::to_json(listed.games[1]),
            R"({"game":"steam-a1","catalogued":false,"events":false,"name":"Alpha","launcher":"steam","installPath":")" +
                (home_ / "games/a1").string() + R"(","exe":null,"icon":null})");
  auto text = stored();
  ASSERT_TRUE(text);
  EXPECT_EQ(games::read_stored_list(*text).value().size(), 4u);
  auto seen = changes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(ids(seen[0].games), ids(listed.games));
  EXPECT_FALSE(seen[0].scanning);

  // From memory without refresh; the same list again publishes nothing.
  const int scans = steam->scans;
  auto again = wait(installed::list(state, false));
  EXPECT_EQ(steam->scans, scans);
  EXPECT_EQ(ids(again.games), ids(listed.games));
  auto refreshed = wait(installed::list(state, true));
  EXPECT_EQ(steam->scans, scans + 1);
  EXPECT_TRUE(changes().empty()) << "nothing changed";
}

// A pass gathers, sorts and stores its list on the blocking pool, so that hundreds of thousands of
// games hold none of the runtime's threads: while the pool is busy the pass waits for it, and the
// runtime serves other tasks meanwhile.
TEST_F(InstalledScanTest, APassSortsAndStoresItsListOnTheBlockingPool) {
  ovist_runtime::BlockingPool pool(1);
  std::promise<void> free_pool;
  auto busy = pool.spawn([held = free_pool.get_future().share()] { held.wait(); });
  auto steam = std::make_shared<TestSource>("Steam", std::vector<LauncherEntry>{game("a1", "Alpha")});
  auto state = make({steam}, std::chrono::seconds(30), &pool);
  auto pass = rt_.spawn(installed::list(state, false));
  while (!std::ranges::all_of(state->slots(), [](const auto& slot) { return slot && slot->done(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(wait([]() -> ovist_runtime::Task<int> {
              co_await ovist_runtime::time::sleep(std::chrono::milliseconds(200));
              co_return 1;
            }()),
            1)
      << "the runtime serves on";
  EXPECT_FALSE(pass.is_finished()) << "the pass made its list on a runtime thread";
  EXPECT_FALSE(stored());
  free_pool.set_value();
  auto listed = wait(pass.join());
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(listed->games), std::vector<std::string>{"steam-a1"});
  EXPECT_TRUE(stored());
}

TEST_F(InstalledScanTest, AHangingSourceListsWhatWasFoundAndFinishesLater) {
  ovist_runtime::testing::CapturedLog log;
  auto fast = std::make_shared<TestSource>("Steam", std::vector<LauncherEntry>{game("1", "One")});
  auto slow = std::make_shared<TestSource>("Riot Client", std::vector<LauncherEntry>{game("valorant", "VALORANT", Launcher::riot)});
  slow->hold();
  auto state = make({fast, slow}, std::chrono::milliseconds(300));
  // A stored entry not yet found again stays listed while scanning.
  games::Resolved old;
  old.game.game = ovist_protocol::GameId("riot-old");
  old.game.name = "Old";
  old.game.launcher = Launcher::riot;
  state->set_installed({old});
  auto first = wait(installed::list(state, true));
  EXPECT_TRUE(first.scanning);
  EXPECT_EQ(ids(first.games), (std::vector<std::string>{"riot-old", "steam-1"}));
  EXPECT_TRUE(state->is_scanning());
  auto warned = log.matching({"WARN", "ovist_recorder::installed", "launchers still being read; listing what they found so far",
                              "Riot Client"});
  EXPECT_EQ(warned.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(warned[0].find("Steam"), std::string::npos) << "only the slow source: " << warned[0];
  // A second listing shares the running thread.
  auto second = wait(installed::list(state, true));
  EXPECT_TRUE(second.scanning);
  EXPECT_EQ(slow->scans, 1);
  auto during = changes();
  ASSERT_FALSE(during.empty());
  EXPECT_TRUE(during.back().scanning);

  slow->release();
  std::vector<DaemonEventKinds::InstalledGamesChanged> after;
  for (int i = 0; i < 1000 && (after.empty() || after.back().scanning); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto more = changes();
    after.insert(after.end(), more.begin(), more.end());
  }
  ASSERT_FALSE(after.empty());
  EXPECT_FALSE(after.back().scanning);
  EXPECT_EQ(ids(after.back().games), (std::vector<std::string>{"steam-1", "riot-valorant"}));
  EXPECT_EQ(after.size(), 1u) << "published once the list changed";
  EXPECT_FALSE(state->is_scanning());
  // The second listing restarted the finished Steam scan, so its slots are a new set with a
  // finisher of its own; only the first finisher's list differs. Its line may follow the change
  // it published.
  for (int i = 0; i < 500 && log.with("installed games scanned").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(log.with("installed games scanned").empty());
}

TEST_F(InstalledScanTest, ListingsThatWaitForTheSameScanShareOneFinisher) {
  ovist_runtime::testing::CapturedLog log;
  auto slow = std::make_shared<TestSource>("Steam", std::vector<LauncherEntry>{game("1", "One")});
  slow->hold();
  auto state = make({slow}, std::chrono::milliseconds(100));
  EXPECT_TRUE(wait(installed::list(state, true)).scanning);
  EXPECT_TRUE(wait(installed::list(state, true)).scanning);
  EXPECT_EQ(log.with("launchers still being read").size(), 2u);
  slow->release();
  for (int i = 0; i < 1000 && log.with("installed games scanned").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.with("installed games scanned").size(), 1u) << "one finisher persisted";
  EXPECT_EQ(slow->scans, 1);
}

TEST_F(InstalledScanTest, AFailingSourceCountsAsFinished) {
  ovist_runtime::testing::CapturedLog log;
  auto bad = std::make_shared<TestSource>("Epic Games", std::vector<LauncherEntry>{});
  bad->throws = true;
  auto good = std::make_shared<TestSource>("Steam", std::vector<LauncherEntry>{game("1", "One")});
  auto state = make({bad, good});
  auto listed = wait(installed::list(state, true));
  EXPECT_FALSE(listed.scanning);
  EXPECT_EQ(ids(listed.games), std::vector<std::string>{"steam-1"});
  EXPECT_EQ(log.matching({"WARN", "reading installed games failed", "Epic Games"}).size(), 1u);
}

TEST_F(InstalledScanTest, TheExeLookupFollowsFoldersAndAddedPrograms) {
  auto state = make({});
  games::Resolved foo, foo_sub, cat, added, full;
  foo.game = {.game = ovist_protocol::GameId("foo"), .name = "Foo", .launcher = Launcher::steam, .install_path = "C:\\Games\\Foo"};
  foo_sub.game = {.game = ovist_protocol::GameId("all"), .name = "All", .launcher = Launcher::gog, .install_path = "c:/games"};
  cat.game = {.game = ovist_protocol::GameId("cat"), .catalogued = true, .name = "Cat", .launcher = Launcher::steam,
              .install_path = "c:\\cat"};
  added.game = {.game = ovist_protocol::GameId("added-1"), .name = "Mine", .launcher = Launcher::added,
                .install_path = "c:\\games\\foo", .exe = "C:\\Games\\Foo\\crash_handler.exe"};
  full.game = {.game = ovist_protocol::GameId("exe-x"), .name = "X", .launcher = Launcher::fullscreen,
               .install_path = "c:\\fs", .exe = "c:\\fs\\x.exe"};
  foo.icon_file = "/icons/foo.png";
  state->set_added({added}, {full});
  state->set_installed({foo_sub, foo, cat});
  EXPECT_EQ(state->game_for_exe("C:/Games/Foo/bin/foo.exe"), (installed::ExeOwner{"foo", "Foo"}));
  EXPECT_EQ(state->game_for_exe("c:\\games\\foobar\\x.exe"), (installed::ExeOwner{"all", "All"}));
  EXPECT_EQ(state->game_for_exe("c:\\games\\foo\\UnityCrashHandler64.exe"), std::nullopt);
  EXPECT_EQ(state->game_for_exe("c:/games/foo/CRASH_HANDLER.exe"), (installed::ExeOwner{"added-1", "Mine"}));
  EXPECT_EQ(state->game_for_exe("c:\\cat\\cat.exe"), std::nullopt);
  EXPECT_EQ(state->game_for_exe("c:\\fs\\x.exe"), std::nullopt);
  EXPECT_EQ(state->icon_path("foo"), fs::path("/icons/foo.png"));
  EXPECT_EQ(state->icon_path("all"), std::nullopt);
  EXPECT_EQ(state->icon_path("nope"), std::nullopt);
}

games::Resolved listed_entry(std::string id, std::string name, bool cat = false) {
  games::Resolved r;
  r.game.game = ovist_protocol::GameId(std::move(id));
  r.game.name = std::move(name);
  r.game.catalogued = cat;
  return r;
}

TEST(InstalledNormalize, SortsUncataloguedByLowerCasedName) {
  auto got = installed::normalize({listed_entry("b", "beta"), listed_entry("z", "Zed", true), listed_entry("A", "Alpha"),
                                   listed_entry("a2", "alpha2"), listed_entry("b", "dup"), listed_entry("e", "\u00c9clair"),
                                   listed_entry("y", "Yes", true)});
  std::vector<std::string> names;
  for (const auto& r : got) names.push_back(r.game.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Yes", "Alpha", "alpha2", "beta", "\u00c9clair"}));
}

// A registry at its cap lists hundreds of thousands of games at every start and refresh: 16 times
// the games cost at most 64 times the time. Each entry was looked for among those kept before it
// (80,000 GOG entries took 17 s).
TEST(InstalledNormalize, ManyGamesCostInStepWithTheirNumber) {
  auto gathered = [](std::size_t count) {
    std::vector<games::Resolved> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(listed_entry("gog:" + std::to_string(i), "Game " + std::to_string(i)));
    out.push_back(listed_entry("gog:0", "again"));
    return out;
  };
  const auto small = gathered(20'000), large = gathered(320'000);
  ASSERT_EQ(installed::normalize(small).size(), 20'000u);
  const auto one = ovist_runtime::testing::cost_of([&] { return installed::normalize(small); }, 3);
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return installed::normalize(large); }, 3);
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
}

}  // namespace
}  // namespace ovist_recorder::testing
