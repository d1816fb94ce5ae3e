// Choosing the account link's credential store: the Secret Service when one answers, else the
// memory store with one warning; never a file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/captured_log.h"
#include "recorder/corvane/credential_store.h"
#include "recorder/credentials/chunked_credential_store.h"
#include "temp_dir.h"
#include "memory_secret_key_store.h"

namespace ovist_recorder::corvane {

using ovist_runtime::testing::CapturedLog;
namespace {

constexpr const char* kNoStore = "WARN ovist_recorder::corvane: no credential store; Corvane sign-ins last until the recorder stops";

// Points the session bus at a socket nobody listens on, for the life of the object.
class NoSessionBus {
 public:
  explicit NoSessionBus(const std::filesystem::path& dir) {
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = v;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  }
  ~NoSessionBus() {
    if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(CorvaneCredentialStore, TheServiceNamesTheDataDirectory) {
  EXPECT_EQ(credential_service("/home/ann/.local/share/Halvane"),
            "org.halvane.recorder.corvane-sign-in:/home/ann/.local/share/Halvane");
  EXPECT_EQ(credential_service("/data/caf\xe9"), "org.halvane.recorder.corvane-sign-in:/data/caf\xef\xbf\xbd");
}

TEST(CorvaneCredentialStore, AnsweringKeyringGivesTheChunkedStoreAndNoWarning) {
  const CapturedLog log;
  auto keyring = std::make_shared<platform::MemorySecretKeyStore>();
  auto store = credential_store("/data", keyring);
  auto* chunked = dynamic_cast<credential_store::ChunkedCredentialStore*>(store.get());
  ASSERT_NE(chunked, nullptr);
  EXPECT_EQ(chunked->service(), "org.halvane.recorder.corvane-sign-in:/data");
  ASSERT_TRUE(store->set("link", "sign-in").has_value());
  EXPECT_EQ(keyring->size(), 2u);  // the piece and the count
  EXPECT_TRUE(log.with("no credential store").empty());
}

TEST(CorvaneCredentialStore, NoSecretServiceGivesMemoryOnlyWithOneWarningAndNoFile) {
  const ovist_recorder::testing::TempDir tmp;
  const NoSessionBus no_bus(tmp.path());
  const CapturedLog log;
  auto store = credential_store(tmp.path(), platform::secret_service_store(std::chrono::seconds(2)));
  ASSERT_NE(dynamic_cast<credential_store::MemoryCredentialStore*>(store.get()), nullptr);
  const auto warned = log.with(kNoStore);
  ASSERT_EQ(warned.size(), 1u) << (log.lines().empty() ? "" : log.lines().front());
  EXPECT_NE(warned[0].find(" err="), std::string::npos) << warned[0];

  // Sign-ins work for this run, in memory only.
  const std::string secret(2500, 's');
  ASSERT_TRUE(store->set("link", secret).has_value());
  EXPECT_EQ(store->get("link").value(), secret);
  EXPECT_TRUE(ovist_recorder::testing::names_in(tmp.path()).empty());
}

TEST(MemoryCredentialStore, KeepsValuesWholeAndNeverFails) {
  credential_store::MemoryCredentialStore store;
  EXPECT_EQ(store.get("link").value(), std::nullopt);
  EXPECT_TRUE(store.remove("link").has_value());
  ASSERT_TRUE(store.set("link", "").has_value());
  EXPECT_EQ(store.get("link").value(), std::string());
  ASSERT_TRUE(store.set("link", "second").has_value());
  EXPECT_EQ(store.get("link").value(), "second");
  EXPECT_EQ(store.get("link#0").value(), std::nullopt);  // no pieces
  ASSERT_TRUE(store.remove("link").has_value());
  EXPECT_EQ(store.get("link").value(), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::corvane
