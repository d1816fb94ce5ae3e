// Scan passes over test sources: the combined and sorted list, storing, events, the deadline
// with its finisher, the exe lookup and the icon lookup; the scan's budget against the worst
// entries and lists.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "recorder/installed/scan.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "input/icon/png_check.h"
#include "installed_support.h"
#include "library_support.h"
#include "protocol/json.h"
#include "recorder/installed/scan_budget.h"
#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/steam.h"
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

// Scans fed the worst launcher entries: many entries naming one program, one folder or one file,
// programs with the largest icons, and lists longer than a scan keeps or one message carries.
// Each shape is timed against an ordinary input of the same size in the same run, its peak heap
// held to 32 times its input plus 64 MiB, and its icon writes to the scan's budget.

class ListSource final : public installed::ScanSource {
 public:
  explicit ListSource(std::vector<LauncherEntry> entries) : entries_(std::move(entries)) {}
  std::string name() const override { return "Steam"; }
  std::string thread_name() const override { return "games-test"; }
  std::vector<LauncherEntry> scan() const override { return entries_; }

 private:
  std::vector<LauncherEntry> entries_;
};

// Bytes of the regular files in a folder, and each file's inode.
std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) total += it->file_size();
  return total;
}
std::map<std::string, ino_t> inodes(const fs::path& dir) {
  std::map<std::string, ino_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) out[it->path().filename().string()] = st.st_ino;
  }
  return out;
}

// The fastest of `runs` calls of `f`, in seconds.
double fastest(const std::function<void()>& f, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// A worst shape costs at most this many times its ordinary counterpart (each the fastest of
// three runs); the faults it guards against cost 30 to 2000 times as much.
constexpr double kCeiling = 8;

// What a scan is given: its entries, the probe that makes their icons, and the bytes of the files
// made for it (its input).
struct ScanInput {
  std::vector<LauncherEntry> entries;
  std::shared_ptr<const installed::ProgramProbe> probe;
  std::uintmax_t bytes = 0;
};

class InstalledBudget : public LibraryTest {
 protected:
  void SetUp() override { lib_ = open(); }

  std::shared_ptr<installed::State> make(const ScanInput& input) {
    auto [tx, rx] = ovist_runtime::broadcast::channel<ovist_protocol::status::DaemonEvent>(64);
    events_ = std::move(rx);
    installed::State::Init init;
    init.sources.push_back(std::make_shared<ListSource>(input.entries));
    init.deadline = std::chrono::seconds(600);
    init.probe = input.probe;
    init.icons_dir = icons();
    return installed::State::create(*lib_, tx, std::move(init));
  }
  installed::Listing scan(const ScanInput& input) { return wait(installed::list(make(input), true)); }
  fs::path icons() const { return home_ / "icons"; }

  // One program in each of `count` folders under `tag`, or `count` entries naming one of them.
  std::vector<LauncherEntry> entries(const std::string& tag, std::size_t count, bool one_folder,
                                     const std::string& program = "game.exe", std::size_t files = 0) {
    std::vector<LauncherEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string folder = tag + "/" + std::to_string(one_folder ? 0 : i);
      if (i == 0 || !one_folder) {
        const auto p = home_.write(folder + "/" + program, program.ends_with(".exe") ? "MZ" : "\x7F" "ELF\x02");
        if (!program.ends_with(".exe")) fs::permissions(p, fs::perms::owner_all);
        for (std::size_t f = 0; f < files; ++f) home_.write(folder + "/p" + std::to_string(f) + ".exe", "MZ");
      }
      // Every spelling of the one folder names it: "d", "d/", "d/.", "d//".
      std::string dir = (home_ / folder).string();
      if (one_folder) dir += std::array<const char*, 4>{"", "/", "/.", "//"}[i % 4];
      out.push_back(LauncherEntry{.key = tag + std::to_string(i), .name = "Game " + std::to_string(i), .install_dir = dir});
    }
    return out;
  }
  std::shared_ptr<FakeProbe> probe_with(std::optional<std::vector<std::uint8_t>> icon) {
    auto p = std::make_shared<FakeProbe>();
    p->icon = std::move(icon);
    return p;
  }

  FixtureHome home_;
  std::optional<library::Library> lib_;
  std::optional<ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent>> events_;
};

// Each shape is scanned first into an empty icons folder: its time against the ordinary input's,
// its peak heap, and what it wrote. Every entry was walked and its icon made and written
// (synced) on its own, the icon before it was checked: 30 entries of one program with a 32 MiB
// "PNG" wrote 1 GB, 200 with one noisy icon 841 MB, and 200 naming one folder of 20,000 files
// walked it 200 times.
TEST_F(InstalledBudget, WorstEntriesCostWhatOrdinaryOnesCost) {
  std::vector<std::uint8_t> claimed = png_header_of(1024, 1024);
  claimed.resize(std::size_t{32} << 20, 0x5A);
  const auto noisy = noisy_png(1024, 1024);
  ASSERT_GT(noisy.size(), std::size_t{4} << 20);
  ASSERT_LE(noisy.size(), ovist_input::icon::kMaxIconPngBytes);
  const auto small = png_of(64, 64);
  // The desktop entries native programs are looked up in; a Windows program's icon needs none.
  for (int i = 0; i < 20'000; ++i)
    home_.write(".local/share/applications/app" + std::to_string(i) + ".desktop",
                "[Desktop Entry]\nExec=/opt/app" + std::to_string(i) + "/run %U\nIcon=app" + std::to_string(i) + "\n");
  const auto system = installed::system_probe();

  struct Case {
    const char* name;
    std::function<ScanInput()> ordinary, worst;
  };
  const std::vector<Case> cases = {
      {"30 entries naming one program with a 32 MiB PNG",
       [&] { return ScanInput{entries("o1", 30, false), probe_with(small), 30 * small.size()}; },
       [&] { return ScanInput{entries("w1", 30, true), probe_with(claimed), claimed.size()}; }},
      {"200 entries naming one program with a noisy 1024-pixel icon",
       [&] { return ScanInput{entries("o2", 200, false), probe_with(small), 200 * small.size()}; },
       [&] { return ScanInput{entries("w2", 200, true), probe_with(noisy), noisy.size()}; }},
      {"200 programs, each with a noisy 1024-pixel icon",
       [&] { return ScanInput{entries("o3", 200, false), probe_with(small), 200 * small.size()}; },
       [&] { return ScanInput{entries("w3", 200, false), probe_with(noisy), 200 * noisy.size()}; }},
      {"200 entries naming one folder of 20,000 programs",
       [&] { return ScanInput{entries("o4", 200, false, "game.exe", 100), probe_with(std::nullopt), 20'000}; },
       [&] { return ScanInput{entries("w4", 200, true, "game.exe", 20'000), probe_with(std::nullopt), 20'000}; }},
      {"200 native programs and 20,000 desktop files", [&] {
         auto e = entries("o5", 199, false);
         auto native = entries("o5n", 1, false, "game");
         e.insert(e.end(), native.begin(), native.end());
         return ScanInput{e, system, 20'000 * 64};
       },
       [&] { return ScanInput{entries("w5", 200, false, "game"), system, 20'000 * 64}; }},
  };
  for (const auto& c : cases) {
    const auto ordinary = c.ordinary();
    const auto worst = c.worst();
    auto first_scan = [&](const ScanInput& input) {
      fs::remove_all(icons());
      EXPECT_EQ(scan(input).games.size(), input.entries.size()) << c.name;
    };
    const double plain = fastest([&] { first_scan(ordinary); });
    const double took = fastest([&] { first_scan(worst); });
    RecordProperty(std::string(c.name) + " ms", static_cast<int>(took * 1000));
    RecordProperty(std::string(c.name) + " ordinary ms", static_cast<int>(plain * 1000));
    EXPECT_LT(took, kCeiling * plain) << c.name << ": " << took << " s, an ordinary input " << plain << " s";
    const std::uintmax_t written = folder_bytes(icons());
    EXPECT_LE(written, installed::kMaxIconBytesPerScan) << c.name << ": " << (written >> 20) << " MiB written";
    // A second scan writes no icon again (and may write those the first had no budget for).
    const auto before = inodes(icons());
    (void)scan(worst);
    const auto after = inodes(icons());
    for (const auto& [file, inode] : before)
      EXPECT_EQ(after.at(file), inode) << c.name << ": " << file << " written again";
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] {
      fs::remove_all(icons());
      return scan(worst).games.size();
    });
    EXPECT_LT(peak, 32 * worst.bytes + (std::size_t{64} << 20)) << c.name << ": " << (peak >> 20) << " MiB at the peak";
  }
}

// Entries naming one program share its one icon file; a checked icon is written, one that does
// not decode, or is larger than an icon may be, is not.
TEST_F(InstalledBudget, OneProgramsIconIsCheckedAndWrittenOnce) {
  ovist_runtime::testing::CapturedLog log("debug");
  const auto same = entries("same", 3, true);
  auto listed = scan(ScanInput{same, probe_with(png_of(48, 48))});
  ASSERT_EQ(listed.games.size(), 3u);
  for (const auto& g : listed.games) {
    ASSERT_TRUE(g.icon) << g.game.value;
    EXPECT_EQ(ovist_protocol::json::to_json(*g.icon), R"({"source":"exe","size":48})");
  }
  EXPECT_EQ(inodes(icons()).size(), 1u) << "one file for the three";

  std::vector<std::uint8_t> cut = png_of(32, 32);
  cut.resize(cut.size() - 16);  // into the image data's checksum
  std::vector<std::uint8_t> wide = png_of(2048, 1);
  std::vector<std::uint8_t> large = png_header_of(64, 64);
  large.resize(ovist_input::icon::kMaxIconPngBytes + 1);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused = {
      {"cut short", cut}, {"wider than 1024 pixels", wide}, {"larger than 8 MiB", large}, {"a header alone", png_header_of(64, 64)}};
  for (const auto& [why, bytes] : refused) {
    fs::remove_all(icons());
    auto got = scan(ScanInput{entries(std::string("bad-") + why, 1, false), probe_with(bytes)});
    ASSERT_EQ(got.games.size(), 1u) << why;
    EXPECT_FALSE(got.games[0].icon) << why;
    EXPECT_EQ(folder_bytes(icons()), 0u) << why;
  }
  EXPECT_EQ(log.matching({"DEBUG", "no exe icon", "malformed icon: icon PNG"}).size(), refused.size())
      << ::testing::PrintToString(log.lines());
}

// A scan resolves at most kMaxScanEntries entries, and one message carries at most
// kMaxListedBytes of games: the rest are left out with a line that says so, never a reply or an
// event larger than the local API's own 64 MiB message.
TEST_F(InstalledBudget, AListLargerThanAScanOrAMessageIsCutAndSaysSo) {
  ovist_runtime::testing::CapturedLog log;
  auto many = entries("many", 1, true);
  while (many.size() < installed::kMaxScanEntries + 10) {
    auto e = many.front();
    e.key = "k" + std::to_string(many.size());
    many.push_back(std::move(e));
  }
  EXPECT_EQ(scan(ScanInput{many, probe_with(std::nullopt)}).games.size(), installed::kMaxScanEntries);
  EXPECT_EQ(log.matching({"WARN", "too many installed-game entries; the rest are left out"}).size(), 1u);

  // Twelve games of 4 MiB names each: 48 MiB of games.
  auto large = entries("large", 12, true);
  for (std::size_t i = 0; i < large.size(); ++i) large[i].name = std::string(std::size_t{4} << 20, 'a' + static_cast<char>(i));
  auto state = make(ScanInput{large, probe_with(std::nullopt)});
  auto listed = wait(installed::list(state, true));
  std::size_t bytes = 0;
  for (const auto& g : listed.games) bytes += ovist_protocol::json::to_json(g).size();
  EXPECT_EQ(listed.games.size(), installed::kMaxListedBytes / (std::size_t{4} << 20) - 1);
  EXPECT_LE(bytes, installed::kMaxListedBytes);
  EXPECT_GE(log.matching({"WARN", "installed games cut to fit one message", "games=12"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
  std::optional<std::size_t> published;
  while (auto e = events_->try_recv())
    if (const auto* c = e->get<ovist_protocol::status::DaemonEventKinds::InstalledGamesChanged>()) published = c->games.size();
  EXPECT_EQ(published, listed.games.size()) << "the event is cut the same way";
  EXPECT_EQ(wait(installed::list(state, false)).games.size(), listed.games.size()) << "from memory too";
}

// The launcher lists' worst shapes against an ordinary list of the same size: a Steam library
// under 1,024 spellings read its manifests once a spelling, a GOG info file named by 100 entries
// was read once an entry, and each Riot install key looked through the products found so far.
TEST(InstalledLauncherLists, WorstListsCostWhatOrdinaryOnesCost) {
  FixtureHome home;
  const fs::path steam_root = home / ".steam/steam";
  const std::string library = (home / "lib").string();
  // One library with a manifest of 8 MiB (a name that long).
  home.write("lib/steamapps/appmanifest_5.acf",
             "\"AppState\" { \"appid\" \"5\" \"name\" \"" + std::string(std::size_t{8} << 20, 'n') +
                 "\" \"StateFlags\" \"4\" \"installdir\" \"Five\" }");
  auto library_list = [&](std::size_t spellings) {
    std::string t = "\"libraryfolders\" {\n";
    for (std::size_t i = 0; i < spellings; ++i) {
      std::string spelled = library;
      for (std::size_t k = 0; k < i; ++k) spelled += k % 2 ? "/." : "/";
      t += "\"" + std::to_string(i) + "\" \"" + spelled + "\"\n";
    }
    return t + "}";
  };
  home.mkdir(".steam/steam/steamapps");
  const std::string heroic_list = "heroic/gog_store/installed.json";
  home.write("gog/goggame-7.info", R"({"name":"Seven","notes":")" + std::string(std::size_t{8} << 20, 'g') + R"(","playTasks":[]})");
  auto heroic = [&](std::size_t named) {
    std::string t = R"({"installed":[)";
    for (std::size_t i = 0; i < 100; ++i) {
      const bool same = i < named;
      std::string path = (home / "gog").string() + std::string(i % 3, '/');
      t += std::string(i ? "," : "") + R"({"appName":")" + (same ? "7" : std::to_string(1000 + i)) +
           R"(","install_path":")" + path + R"("})";
    }
    return t + "]}";
  };
  // Long client paths, so that the list's keys fit the JSON reader's budget; products found so far
  // named as long as the one each key names, so that telling them apart reads their bytes.
  const std::string client = "C:/Riot Games/Riot Client/" + std::string(200, 'c') + ".exe";
  auto riot_list = [&](bool products) {
    std::string t = R"({"associated_client":{)";
    for (int i = 0; i < 200'000; ++i)
      t += std::string(i ? "," : "") + "\"C:/Riot Games/" + (products ? "VALORANT" : "Other") + "/live" +
           std::to_string(i) + "\":\"" + client + "\"";
    return t + "}}";
  };
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = fmt::format("v{:07}", i);
    home.write("riot/Metadata/" + id + ".live/" + id + ".product_settings.yaml",
               "product_install_full_path: \"C:/" + id + "\"\n");
  }

  struct Case {
    const char* name;
    std::function<void()> ordinary, worst;
    std::function<std::size_t()> read;
  };
  const std::vector<Case> cases = {
      {"one Steam library under 1,024 spellings",
       [&] { home.write(".steam/steam/steamapps/libraryfolders.vdf", library_list(1)); },
       [&] { home.write(".steam/steam/steamapps/libraryfolders.vdf", library_list(installed::steam::kMaxLibraries)); },
       [&] { return installed::steam::scan(steam_root).size(); }},
      {"100 Heroic entries naming one 8 MiB info file", [&] { home.write(heroic_list, heroic(1)); },
       [&] { home.write(heroic_list, heroic(100)); },
       [&] { return installed::gog::scan_heroic(home.path()).size(); }},
      {"200,000 Riot install keys of a product and 10,000 products found",
       [&] { home.write("riot/RiotClientInstalls.json", riot_list(false)); },
       [&] { home.write("riot/RiotClientInstalls.json", riot_list(true)); },
       [&] { return installed::riot::scan(home / "riot", std::nullopt).size(); }},
  };
  for (const auto& c : cases) {
    c.ordinary();
    const double plain = fastest([&] { (void)c.read(); });
    c.worst();
    const double took = fastest([&] { (void)c.read(); });
    EXPECT_GT(c.read(), 0u) << c.name;
    RecordProperty(std::string(c.name) + " ms", static_cast<int>(took * 1000));
    RecordProperty(std::string(c.name) + " ordinary ms", static_cast<int>(plain * 1000));
    EXPECT_LT(took, kCeiling * plain) << c.name << ": " << took << " s, an ordinary list " << plain << " s";
    const std::size_t peak = ovist_runtime::testing::heap_peak_of(c.read);
    EXPECT_LT(peak, std::size_t{32} * (std::size_t{40} << 20) + (std::size_t{64} << 20)) << c.name;
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
