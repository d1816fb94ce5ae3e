// The start-up settings step, scope writes, meta values and the cloud token at rest (memory
// keyring and key file, the key on the disk before a token sealed with it).
#include <gtest/gtest.h>

#include <algorithm>

#include "library_support.h"
#include "power_cut_twin.h"
#include "protocol/settings/scope_upgrade.h"
#include "protocol/settings/settings.h"
#include "recorder/library/cloud_link.h"
#include "recorder/library/settings.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
namespace json = ovist_protocol::json;
using library::settings::restore_scopes;

class LibrarySettingsTest : public LibraryTest {
 protected:
  std::filesystem::path footage() const { return data_dir() / "footage"; }
};

TEST_F(LibrarySettingsTest, ANewLibraryGetsDefaultsWithOneTimeAndADeviceId) {
  auto lib = open();
  auto r = wait(restore_scopes(lib, footage()));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'device_id'"), r->device_id.to_string());
  EXPECT_EQ(r->device_id.to_string()[14], '7');
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings"), "0");
  const auto account_at = std::stoll(raw.one("SELECT updated_at FROM scoped_settings WHERE scope = 'account'").value());
  const auto pc_at = std::stoll(raw.one("SELECT updated_at FROM scoped_settings WHERE scope = 'pc'").value());
  EXPECT_EQ(account_at, r->account_updated_at.value);
  EXPECT_GE(pc_at, account_at);
  auto expected = ps::default_scopes(footage());
  (void)ps::upgrade_pc_scope(expected.pc);
  EXPECT_EQ(r->scopes, expected);
  EXPECT_EQ(raw.one("SELECT value FROM scoped_settings WHERE scope = 'account'"), json::to_json(expected.account));
  // The next start reads what is stored and writes nothing.
  auto again = wait(restore_scopes(lib, footage()));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->device_id, r->device_id);
  EXPECT_EQ(std::stoll(raw.one("SELECT updated_at FROM scoped_settings WHERE scope = 'pc'").value()), pc_at);
}

TEST_F(LibrarySettingsTest, ALegacyRowIsSplitStoredAndDeletedTogether) {
  auto lib = open();
  auto legacy = ps::Settings::new_with_library_dir("/old/footage");
  legacy.games.resize(2);
  legacy.games[0].game = ovist_protocol::GameId("cs2");
  legacy.games[1].game = ovist_protocol::GameId("lol");
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("INSERT INTO settings VALUES (1, '" + json::to_json(legacy) + "')"), "");
  auto r = wait(restore_scopes(lib, footage()));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto expected = ps::split_with_defaults(legacy);
  (void)ps::upgrade_pc_scope(expected.pc);
  EXPECT_EQ(r->scopes, expected);
  EXPECT_EQ(r->scopes.account.games.size(), 2u);
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM scoped_settings"), "2");
}

TEST_F(LibrarySettingsTest, ALoneScopeIsKeptAndOnlyTheMissingOneIsBuilt) {
  auto lib = open();
  auto mine = ps::default_scopes(footage()).account;
  mine.games.resize(1);
  mine.games[0].game = ovist_protocol::GameId("mine");
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("INSERT INTO scoped_settings VALUES ('account', '" + json::to_json(mine) + "', 42)"), "");
  auto r = wait(restore_scopes(lib, footage()));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->scopes.account, mine);
  EXPECT_EQ(r->account_updated_at.value, 42);
  EXPECT_EQ(raw.one("SELECT updated_at FROM scoped_settings WHERE scope = 'account'"), "42");
  EXPECT_EQ(raw.one("SELECT count(*) FROM scoped_settings WHERE scope = 'pc'"), "1");
}

TEST_F(LibrarySettingsTest, ABadDeviceIdStopsTheStepAndWritesNothing) {
  auto lib = open();
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("INSERT INTO meta VALUES ('device_id', 'not-a-uuid');"), "");
  const auto before = raw.column("SELECT key || value FROM meta UNION ALL SELECT scope || value FROM scoped_settings");
  auto r = wait(restore_scopes(lib, footage()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("stored value is invalid: id `not-a-uuid`: ")) << r.error().message();
  EXPECT_EQ(raw.column("SELECT key || value FROM meta UNION ALL SELECT scope || value FROM scoped_settings"), before);
}

// A scope whose row does not read goes on from the fresh document, named with its table and
// scope; its row stays as it is through the start and the recorder's own PC writes, and the
// user's save replaces it. The other scope is read as stored.
TEST_F(LibrarySettingsTest, AScopeThatDoesNotReadStartsFreshAndKeepsItsTextUntilASave) {
  auto mine = ps::default_scopes(footage());
  mine.account.games.resize(1);
  mine.account.games[0].game = ovist_protocol::GameId("mine");
  mine.pc.capture.fps = 30;
  // The PC scope as this recorder stores it, so that the start has nothing of its own to write.
  (void)ps::upgrade_pc_scope(mine.pc);
  const std::string account = json::to_json(mine.account), pc = json::to_json(mine.pc);
  const struct {
    const char* scope;
    std::string account_row, pc_row;
  } cases[] = {
      {"pc", "'" + account + "', 7", "'{', 7"},
      {"pc", "'" + account + "', 7", "'[1,2]', 7"},
      {"pc", "'" + account + "', 7", "'" + pc + "', 'late'"},
      {"account", "'not json', 7", "'" + pc + "', 7"},
      {"account", "x'00ff', 7", "'" + pc + "', 7"},
      {"account", "'" + account + "', 1.5", "'" + pc + "', 7"},
  };
  auto fresh = ps::default_scopes(footage());
  (void)ps::upgrade_pc_scope(fresh.pc);
  const auto& stored_pc = mine.pc;
  for (const auto& c : cases) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
    ovist_runtime::testing::CapturedLog log;
    auto lib = open();
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("INSERT INTO meta VALUES ('device_id', '0190f5a4-1b2c-7d3e-8f40-123456789abc');"
                       "INSERT INTO scoped_settings VALUES ('account', " + c.account_row + "), ('pc', " + c.pc_row + ");"),
              "");
    const auto rows = [&] { return raw.column("SELECT scope || quote(value) || quote(updated_at) FROM scoped_settings"); };
    const auto before = rows();
    auto r = wait(restore_scopes(lib, footage()));
    ASSERT_TRUE(r.has_value()) << c.pc_row << " " << r.error().message();
    const bool pc_damaged = std::string_view(c.scope) == "pc";
    EXPECT_EQ(r->scopes.pc, pc_damaged ? fresh.pc : stored_pc) << c.pc_row;
    EXPECT_EQ(r->scopes.account, pc_damaged ? mine.account : fresh.account) << c.account_row;
    EXPECT_EQ(r->account_updated_at.value, pc_damaged ? 7 : 0);
    EXPECT_EQ(rows(), before) << "nothing written";
    const auto named = log.with("a settings scope cannot be read");
    ASSERT_EQ(named.size(), 1u) << c.pc_row << " " << c.account_row;
    EXPECT_NE(named[0].find("table=scoped_settings"), std::string::npos) << named[0];
    EXPECT_NE(named[0].find(std::string("scope=") + c.scope), std::string::npos) << named[0];

    // The recorder's own change of the PC scope keeps a damaged row; the user's save replaces it.
    ASSERT_TRUE(wait(library::settings::write_scope(lib, r->scopes.pc, ovist_protocol::UnixMillis(8))));
    if (pc_damaged) EXPECT_EQ(rows(), before);
    else EXPECT_EQ(raw.one("SELECT updated_at FROM scoped_settings WHERE scope = 'pc'"), "8");
    ASSERT_TRUE(wait(library::settings::store_scopes(lib, r->scopes.account, r->scopes.pc, ovist_protocol::UnixMillis(9),
                                                     false)));
    EXPECT_EQ(raw.column("SELECT scope || '@' || updated_at FROM scoped_settings ORDER BY scope"), "account@9,pc@9");
    lib.shutdown();
  }
}

TEST_F(LibrarySettingsTest, ScopeWritesAndMetaValues) {
  auto lib = open();
  RawDb raw(db_path());
  // The last write stands, whatever its time.
  auto first = ps::default_scopes(footage()).pc, second = first;
  second.capture.fps = 24;
  const auto stored = json::to_json(second) + "@3";
  ASSERT_TRUE(wait(library::settings::write_scope(lib, first, ovist_protocol::UnixMillis(5))));
  ASSERT_TRUE(wait(library::settings::write_scope(lib, second, ovist_protocol::UnixMillis(3))));
  EXPECT_EQ(raw.column("SELECT value || '@' || updated_at FROM scoped_settings"), stored);

  ASSERT_TRUE(wait(lib.set_meta("device_role", std::string("storageBox"))));
  EXPECT_EQ(wait(lib.meta("device_role")).value(), "storageBox");
  ASSERT_TRUE(wait(lib.set_meta("device_role", std::nullopt)));
  EXPECT_EQ(wait(lib.meta("device_role")).value(), std::nullopt);
  EXPECT_EQ(raw.one("SELECT count(*) FROM meta"), "0");
  ASSERT_TRUE(wait(lib.set_meta("never_set", std::nullopt)));

  // Scopes and the dirty flag go together; a failure of the flag keeps the old scopes.
  auto scopes = ps::default_scopes(footage());
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'disk full'); END"), "");
  auto failed = wait(library::settings::store_scopes(lib, scopes.account, scopes.pc, ovist_protocol::UnixMillis(9), true));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "database error: disk full");
  EXPECT_EQ(raw.column("SELECT value || '@' || updated_at FROM scoped_settings"), stored);
  ASSERT_EQ(raw.exec("DROP TRIGGER refuse"), "");
  ASSERT_TRUE(wait(library::settings::store_scopes(lib, scopes.account, std::nullopt, ovist_protocol::UnixMillis(9), true)));
  EXPECT_EQ(raw.column("SELECT scope || '@' || updated_at FROM scoped_settings ORDER BY scope"), "account@9,pc@3");
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'cloud_account_settings_dirty'"), "1");
}

bool any_file_holds(const std::filesystem::path& dir, const std::string& needle) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) return true;
  return false;
}

constexpr const char* kToken = "token-in-the-clear-4b1d";

TEST_F(LibrarySettingsTest, TheCloudTokenIsStoredProtectedAndAPlainOneIsReStored) {
  auto lib = open();
  ASSERT_TRUE(wait(restore_scopes(lib, footage())));
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec(std::string("INSERT INTO meta VALUES ('cloud_url', 'https://c'), ('cloud_token', '") + kToken + "')"), "");
  auto link = wait(library::cloud_link::read(lib));
  ASSERT_TRUE(link.has_value() && link->has_value());
  EXPECT_EQ((*link)->token, kToken);
  EXPECT_EQ((*link)->ingest_url, "https://c");
  EXPECT_EQ(raw.one("SELECT substr(value, 1, 4) FROM meta WHERE key = 'cloud_token'"), "ss1:");
  EXPECT_EQ(keys_->size(), 1u);
  lib.shutdown();
  EXPECT_FALSE(any_file_holds(data_dir(), kToken));

  // Written through set_meta_values with the keyring away: the key file, 0600, 32 bytes.
  auto lib2 = open();
  keys_->set_available(false);
  ASSERT_TRUE(wait(lib2.set_meta_values({{"cloud_url", std::string("https://d")}, {"cloud_token", std::string(kToken)}})));
  EXPECT_EQ(raw.one("SELECT substr(value, 1, 4) FROM meta WHERE key = 'cloud_token'"), "kf1:");
  EXPECT_EQ(mode_of(data_dir() / "library.key"), 0600u);
  EXPECT_EQ(slurp(data_dir() / "library.key").size(), 32u);
  EXPECT_EQ(wait(lib2.meta("cloud_token")).value(), kToken);
  lib2.shutdown();
  EXPECT_FALSE(any_file_holds(data_dir(), kToken));

  // The key gone: no link for this run, and the stored value stays.
  std::filesystem::remove(data_dir() / "library.key");
  auto lib3 = open();
  const auto stored = raw.one("SELECT value FROM meta WHERE key = 'cloud_token'");
  auto gone = wait(library::cloud_link::read(lib3));
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'cloud_token'"), stored);
}

namespace key_twin = power_cut;

// The twins as the library's file seam and SQLite's files for one test, taken off at its end.
class KeyFileTwins {
 public:
  explicit KeyFileTwins(const std::filesystem::path& graves) {
    key_twin::Disk::get().start(graves);
    key_twin::vfs::install();
  }
  ~KeyFileTwins() { key_twin::vfs::uninstall(); }
  KeyFileTwins(const KeyFileTwins&) = delete;
  KeyFileTwins& operator=(const KeyFileTwins&) = delete;
};

// The key file, made when no keyring answers, is whole and named on the disk before the token
// sealed with it is stored: read in the order the power-cut twins saw the calls (nothing is cut).
TEST_F(LibrarySettingsTest, TheKeyIsOnTheDiskBeforeTheTokenSealedWithItIsStored) {
  TempDir graves;
  KeyFileTwins twins(graves.path() / "graves");
  auto ops = std::make_shared<key_twin::PowerCutOps>();
  auto lib = try_open(ops);
  ASSERT_TRUE(lib.has_value()) << lib.error().message();
  ASSERT_TRUE(wait(library::settings::restore_scopes(*lib, data_dir() / "footage")));
  keys_->set_available(false);
  key_twin::Disk::get().clear_calls();
  ASSERT_TRUE(wait(lib->set_meta_values({{"cloud_url", std::string("https://c")}, {"cloud_token", std::string("t-1")}})));
  const auto calls = key_twin::Disk::get().calls();
  lib->shutdown();

  const auto key = key_twin::key_of(data_dir() / "library.key");
  const auto folder = key_twin::key_of(data_dir());
  const auto named = std::find_if(calls.begin(), calls.end(), [&](const key_twin::Call& c) {
    return (c.kind == key_twin::Call::create || c.kind == key_twin::Call::rename) && c.path == key;
  });
  ASSERT_NE(named, calls.end()) << "the key file was never made";
  // Its name never stands before its bytes are synced: it appears by a rename, not a creation.
  EXPECT_EQ(named->kind, key_twin::Call::rename);
  // The token's commit is the library's first sync after the key got its name.
  const auto stored = std::find_if(named, calls.end(), [](const key_twin::Call& c) { return c.kind == key_twin::Call::db_sync; });
  ASSERT_NE(stored, calls.end()) << "the sealed token was never synced";
  const bool folder_synced = std::any_of(named, stored, [&](const key_twin::Call& c) {
    return c.kind == key_twin::Call::folder_sync && c.path == folder;
  });
  EXPECT_TRUE(folder_synced) << "the key file's name may be lost to a power cut that keeps the token sealed with it";
}

}  // namespace
}  // namespace ovist_recorder::testing
