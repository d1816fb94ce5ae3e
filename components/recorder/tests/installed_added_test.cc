// addGame, removeAddedGame and fullscreen programs over the installed-games state with a real
// library.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "recorder/installed/added.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "installed_support.h"
#include "library_support.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace games = ovist_protocol::games;
namespace added = installed::added;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Computes the hash part of an added game's id apart from the code under test: the first 6 bytes
// of the SHA-256 digest as 12 lowercase hex digits.
std::string sha12(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < 6; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// Gives each test a fresh state over its library, with a fake probe in place of reading version
// texts and icons from real executables. Tests call add, then compare the returned entry, the
// state's lists, the stored meta rows and the count of change events.
class InstalledAddedTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The receiver is taken before the state exists, so no event of the state can be missed; 64
    // places are far more than a test here publishes between two counts.
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(64);
    events_ = std::move(rx);
    installed::State::Init init;
    init.probe = probe_;
    init.icons_dir = home_ / "icons";
    std::vector<ovist_events::pack::KnownGame> known;
    known.push_back({.id = "cs2", .name = "Counter-Strike 2", .detection = {.processes = {"cs2.exe"}}});
    init.catalog = ovist_events::pack::GameCatalog(std::move(known));
    state_ = installed::State::create(open(), tx, std::move(init));
  }
  std::expected<games::InstalledGame, added::CommandError> add(std::string path,
                                                               std::optional<std::string> name = std::nullopt) {
    return wait(added::add(state_, rt_.blocking(), std::move(path), std::move(name)));
  }
  // Drains the event queue and counts the list changes in it, so each call tells what was
  // published since the call before. A test that skips a count carries those events into its next
  // one.
  std::size_t published() {
    std::size_t n = 0;
    while (auto e = events_->try_recv()) n += e->get<DaemonEventKinds::InstalledGamesChanged>() ? 1 : 0;
    return n;
  }
  // Reads the stored value from the database itself, so it shows what was saved and not what the
  // state holds in memory. No row gives nullopt.
  std::optional<std::string> meta(const std::string& key) {
    RawDb raw(db_path());
    return raw.one("SELECT value FROM meta WHERE key = '" + key + "'");
  }

  FixtureHome home_;
  std::shared_ptr<FakeProbe> probe_ = std::make_shared<FakeProbe>();
  std::shared_ptr<installed::State> state_;
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> events_;
};

TEST_F(InstalledAddedTest, AnAddedProgramIsKeyedByItsPathAndStored) {
  ovist_runtime::testing::CapturedLog log;
  const auto exe = home_.write("g/Foo/Foo.EXE", "MZ");
  // The trademark sign is dropped from the version text, so the name becomes Foo Deluxe.
  probe_->version = {"Foo\u2122 Deluxe", {}};
  probe_->icon = png_of(48, 48);
  auto got = add(" " + exe.string() + " ");
  ASSERT_TRUE(got) << got.error().text;
  const std::string key = installed::matching::path_key(exe.string());
  EXPECT_EQ(got->game.value, "added-" + sha12(key));
  // Six characters of added- and 12 hex digits make 18.
  EXPECT_EQ(got->game.value.size(), 18u);
  // Case and the direction of slashes do not change the id of a Windows path.
  EXPECT_EQ(added::game_id("C:/Games/Foo/Foo.exe"), added::game_id("c:\\games\\foo\\FOO.exe"));
  EXPECT_EQ(got->name, "Foo Deluxe");
  EXPECT_EQ(got->launcher, games::Launcher::added);
  EXPECT_EQ(got->exe, exe.string());
  EXPECT_EQ(got->install_path, (home_ / "g/Foo").string());
  EXPECT_EQ(ovist_protocol::json::to_json(*got->icon), R"({"source":"exe","size":48})");
  EXPECT_EQ(state_->icon_path(got->game.value), home_ / "icons" / (got->game.value + ".png"));
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(games::read_stored_list(meta("added_games").value()).value().size(), 1u);
  // The add stores the fullscreen list as well, so the key holds an empty list rather than having
  // no row.
  EXPECT_EQ(meta("fullscreen_games"), "[]");
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::installed::added", "game added", got->game.value}).size(), 1u);
  EXPECT_EQ(state_->game_for_exe(exe.string()), (installed::ExeOwner{got->game.value, "Foo Deluxe"}));

  // Again: the entry is answered and nothing published; another case or slash names it too.
  EXPECT_TRUE(added::same_exe(*got, "C:/X/FOO.exe") == added::same_exe(*got, "c:\\x\\foo.EXE"));
  games::InstalledGame win;
  win.exe = "C:/Games/Foo/Foo.exe";
  EXPECT_TRUE(added::same_exe(win, "c:\\games\\foo\\FOO.exe"));
  auto again = add(exe.string());
  EXPECT_EQ(again->game, got->game);
  EXPECT_EQ(published(), 0u);

  EXPECT_TRUE(wait(added::remove(state_, got->game.value)));
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(meta("added_games"), "[]");
}

TEST_F(InstalledAddedTest, BadPathsAreRefusedAndChangeNothing) {
  const auto text = home_.write("g/notes.txt", "hello");
  home_.mkdir("g/Folder.exe");
  // A named pipe has the right extension but must be refused without being read: opening one for
  // reading normally blocks until a writer comes.
  ASSERT_EQ(::mkfifo((home_ / "g/pipe.exe").c_str(), 0600), 0);
  const auto missing = (home_ / "g/Missing.exe").string();
  // A wrong extension is reported ahead of a missing file: g/noext and g/x.lnk were not created,
  // yet the message is about .exe. The last path has a trailing space and the message quotes it as
  // given, hence the two spaces before "does".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text.string(), text.string() + " is not an .exe file"},
      {(home_ / "g/Folder.exe").string(), (home_ / "g/Folder.exe").string() + " is a folder, not an .exe file"},
      {(home_ / "g/pipe.exe").string(), (home_ / "g/pipe.exe").string() + " is a named pipe, not an .exe file"},
      {(home_ / "g/noext").string(), (home_ / "g/noext").string() + " is not an .exe file"},
      {(home_ / "g/x.lnk").string(), (home_ / "g/x.lnk").string() + " is not an .exe file"},
      {missing + " ", missing + "  does not exist"},
  };
  for (const auto& [path, message] : cases) {
    auto got = add(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, ovist_protocol::api::CommandErrorKind::bad_request);
    EXPECT_EQ(got.error().text, message);
  }
  EXPECT_EQ(published(), 0u);
  // No row at all, unlike the [] that a removal leaves: a refused add does not write the list.
  EXPECT_EQ(meta("added_games"), std::nullopt);
}

TEST_F(InstalledAddedTest, CatalogNamesRequestedNamesAndNativePrograms) {
  const auto cs = home_.write("g/cs2/cs2.exe", "MZ");
  // The process name matches the catalog, so the id is cs2 and not a hash, while the requested
  // name, trimmed, wins over the catalog's.
  auto got = add(cs.string(), " My CS ");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->game.value, "cs2");
  EXPECT_TRUE(got->catalogued);
  EXPECT_EQ(got->name, "My CS");
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // is one.
  const auto native = home_.write("g/native/spacetrip", "\x7f" "ELF");
  fs::permissions(native, fs::perms::owner_all);
  auto elf = add(native.string(), "   ");
  ASSERT_TRUE(elf) << elf.error().text;
  EXPECT_EQ(elf->name, "spacetrip") << "a blank name is ignored; no version texts";
  EXPECT_EQ(elf->icon, std::nullopt);
}

TEST_F(InstalledAddedTest, AFullscreenProgramMovesToTheAddedList) {
  const auto exe = home_.write("g/Race/Space Race 2.exe", "MZ");
  wait(added::remember_fullscreen(state_, rt_.blocking(), {"exe-space-race-2", "Space Race 2", exe}));
  ASSERT_EQ(state_->fullscreen().size(), 1u);
  EXPECT_EQ(state_->fullscreen()[0].game.launcher, games::Launcher::fullscreen);
  EXPECT_EQ(published(), 1u);
  wait(added::remember_fullscreen(state_, rt_.blocking(), {"exe-space-race-2", "Again", exe}));
  EXPECT_EQ(state_->fullscreen().size(), 1u) << "an id already listed is not added again";
  // Without a path there is nothing to list; the count of 0 below covers this call and the
  // repeated id before it.
  wait(added::remember_fullscreen(state_, rt_.blocking(), {"exe-none", "None", std::nullopt}));
  EXPECT_EQ(published(), 0u);

  auto got = add(exe.string());
  ASSERT_TRUE(got);
  // The entry keeps its id and name from the fullscreen list; a path not listed there would get a
  // hashed added- id.
  EXPECT_EQ(got->game.value, "exe-space-race-2");
  EXPECT_EQ(got->name, "Space Race 2");
  EXPECT_EQ(got->launcher, games::Launcher::added);
  EXPECT_TRUE(state_->fullscreen().empty());
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(meta("fullscreen_games"), "[]");

  auto removed = wait(added::remove(state_, "steam-730"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ovist_protocol::api::CommandErrorKind::not_found);
  EXPECT_EQ(removed.error().text, "steam-730 is not an added game");
}

TEST_F(InstalledAddedTest, AScannedGameWithTheSameExeIsAnswered) {
  const auto exe = home_.write("g/Scan/scan.exe", "MZ");
  games::Resolved scanned;
  scanned.game = {.game = ovist_protocol::GameId("steam-9"), .name = "Scanned", .launcher = games::Launcher::steam,
                  .install_path = (home_ / "g/Scan").string(), .exe = exe.string()};
  // With the scan's result in place, the add finds the exe there and answers that entry, steam-9,
  // instead of listing the file twice.
  state_->set_installed({scanned});
  auto got = add(exe.string());
  EXPECT_EQ(got->game.value, "steam-9");
  EXPECT_TRUE(state_->added().empty());
}

// Two adds at once, of one file named two ways (its folder through a link) and of two files: the
// second waits for the first, so the file is listed once and told once, and both files are listed
// and stored whatever order their stores finish in.
TEST_F(InstalledAddedTest, AddsAtOnceListAFileOnceAndStoreEveryFile) {
  const auto exe = home_.write("g/Foo/foo.exe", "MZ");
  fs::create_directory_symlink(home_ / "g", home_ / "g-link");
  auto first = rt_.spawn(added::add(state_, rt_.blocking(), exe.string(), std::nullopt));
  auto second = rt_.spawn(added::add(state_, rt_.blocking(), (home_ / "g-link/Foo/foo.exe").string(), std::nullopt));
  auto a = wait(first.join());
  auto b = wait(second.join());
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->game, (*b)->game) << "the one file is one entry";
  EXPECT_EQ(state_->added().size(), 1u);
  EXPECT_EQ(published(), 1u) << "the list changed once";

  const auto bar = home_.write("g/Bar/bar.exe", "MZ");
  const auto baz = home_.write("g/Baz/baz.exe", "MZ");
  auto third = rt_.spawn(added::add(state_, rt_.blocking(), bar.string(), std::nullopt));
  auto fourth = rt_.spawn(added::add(state_, rt_.blocking(), baz.string(), std::nullopt));
  ASSERT_TRUE(wait(third.join()));
  ASSERT_TRUE(wait(fourth.join()));
  const auto stored = meta(std::string(games::kAddedGamesKey));
  ASSERT_TRUE(stored);
  // foo.exe comes from the first pair of adds: if a store with an older copy of the list finished
  // last, one of the three names would be lost.
  for (const char* name : {"foo.exe", "bar.exe", "baz.exe"})
    EXPECT_NE(stored->find(name), std::string::npos) << name << " in " << *stored;
}

}  // namespace
}  // namespace ovist_recorder::testing
