// The stored device role: what start-up reads back from the two meta keys, and that both keys
// change together or not at all.
#include <gtest/gtest.h>

#include "library_support.h"
#include "orchestrator_support.h"
#include "recorder/role.h"

namespace ovist_recorder::testing {
namespace {

using ovist_protocol::status::BufferState;

// Checks the role code against a real database: the library opened in SetUp does the loading and
// persisting, while store and stored go through separate raw connections, so a test sees what has
// reached the file.
class RoleTest : public LibraryTest {
 protected:
  void SetUp() override { lib_.emplace(open()); }
  // Deletes the key before the optional insert, so nullopt leaves it absent and a repeated call
  // replaces the old row. Values are pasted between single quotes and must not contain one.
  void store(const std::optional<std::string>& role, const std::optional<std::string>& receiving) {
    RawDb raw(db_path());
    for (const auto& [key, value] : {std::pair{"device_role", role}, std::pair{"box_receiving", receiving}}) {
      ASSERT_EQ(raw.exec(std::string("DELETE FROM meta WHERE key = '") + key + "'"), "");
      if (value) {
        ASSERT_EQ(raw.exec(std::string("INSERT INTO meta VALUES ('") + key + "', '" + *value + "')"), "");
      }
    }
  }
  std::optional<std::string> stored(const std::string& key) {
    RawDb raw(db_path());
    return raw.one("SELECT value FROM meta WHERE key = '" + key + "'");
  }
  std::optional<library::Library> lib_;
};

TEST_F(RoleTest, StartUpReadsTheStoredRoleExactly) {
  std::optional<CapturedLog> log;
  struct Case {
    std::optional<std::string> role, receiving;
    role::Receiving want;
    bool warns;
  };
  // Spelling counts: "Paused" is not "paused" and reads as open, while "StorageBox" is not
  // "storageBox" and gives no receiving state plus a warning. A stored "paused" has no effect
  // while the role is recorder.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"recorder", "paused", std::nullopt, false},
      {"storageBox", std::nullopt, BufferState::open, false},
      {"storageBox", "paused", BufferState::paused, false},
      {"storageBox", "Paused", BufferState::open, false},
      {"StorageBox", "paused", std::nullopt, true},
  };
  for (const auto& c : cases) {
    log.reset();
    log.emplace("info");
    store(c.role, c.receiving);
    auto got = wait(role::load(*lib_));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.role.value_or("-") << " " << c.receiving.value_or("-");
    if (c.warns) {
      EXPECT_EQ(log->with("WARN ovist_recorder::role: unknown stored role; recording as usual role=StorageBox").size(),
                1u);
    } else {
      EXPECT_TRUE(log->with("").empty());
    }
  }
}

TEST_F(RoleTest, PersistWritesBothKeysAndReadsBack) {
  // Every round starts from the rows the one before left, so going from paused to open has to
  // remove box_receiving.
  for (const role::Receiving r : {role::Receiving{BufferState::paused}, role::Receiving{BufferState::open},
                                  role::Receiving{std::nullopt}, role::Receiving{BufferState::paused}}) {
    ASSERT_TRUE(wait(role::persist(*lib_, r)).has_value());
    EXPECT_EQ(stored("device_role"), r ? "storageBox" : "recorder");
    // Open is stored as a missing box_receiving row, just like the recorder role; device_role
    // tells the two apart.
    EXPECT_EQ(stored("box_receiving"), r == BufferState::paused ? std::optional<std::string>("paused") : std::nullopt);
    EXPECT_EQ(wait(role::load(*lib_)).value(), r);
  }
}

TEST_F(RoleTest, AFailedSecondKeyLeavesTheFirstAsItWas) {
  store("recorder", "stale");
  RawDb raw(db_path());
  // The trigger fires per deleted row, so the "stale" row stored above must exist for persist to
  // fail on its second key.
  ASSERT_EQ(raw.exec("CREATE TRIGGER keep_receiving BEFORE DELETE ON meta WHEN OLD.key = 'box_receiving' "
                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END"),
            "");
  auto r = wait(role::persist(*lib_, BufferState::open));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "database error: disk full");
  EXPECT_EQ(stored("device_role"), "recorder");
  EXPECT_EQ(stored("box_receiving"), "stale");
}

}  // namespace
}  // namespace ovist_recorder::testing
