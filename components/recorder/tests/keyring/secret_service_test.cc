// The cloud token against a real Secret Service (a private gnome-keyring started by
// scripts/with-keyring): the key lives in the keyring, the token in the library protected, and no
// file of the data directory holds the token in the clear.
#include <gtest/gtest.h>

#include <cstdlib>

#include "library_support.h"
#include "recorder/library/cloud_link.h"

namespace ovist_recorder::testing {
namespace {

class SecretServiceTest : public LibraryTest {
 protected:
  void SetUp() override {
    if (!std::getenv("HALVANE_SECRET_SERVICE")) GTEST_FAIL() << "run through scripts/with-keyring";
  }
  std::shared_ptr<platform::SecretKeyStore> service_ = platform::secret_service_store();
};

bool any_file_holds(const std::filesystem::path& dir, const std::string& needle) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) return true;
  return false;
}

TEST_F(SecretServiceTest, TheStoreKeepsAndFindsAnItem) {
  const platform::SecretItem item{{{"purpose", "library-key"}, {"device", "test-device"}}, "Halvane library key"};
  auto before = service_->lookup(item);
  ASSERT_TRUE(before.has_value()) << before.error().message;
  EXPECT_FALSE(before->has_value());
  ASSERT_TRUE(service_->store(item, "c2VjcmV0").has_value());
  auto after = service_->lookup(item);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->value_or(""), "c2VjcmV0");
}

TEST_F(SecretServiceTest, TheCloudTokenIsKeptProtectedByTheKeyring) {
  const std::string token = "cloud-token-in-the-clear-7f3a9";
  {
    auto lib = open_with(service_, std::make_shared<files::PosixFileOps>());
    ASSERT_TRUE(lib.has_value());
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("INSERT INTO meta VALUES ('device_id', '0190f5a4-1b2c-7d3e-8f40-123456789abc'),"
                       "('cloud_url', 'https://cloud.example'), ('cloud_token', '" + token + "')"),
              "");
    // The read that finds the plain value stores it protected.
    auto read = wait(library::cloud_link::read(*lib));
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->token, token);
    EXPECT_EQ(raw.one("SELECT substr(value, 1, 4) FROM meta WHERE key = 'cloud_token'"), "ss1:");
    lib->shutdown();
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "library.key"));
  EXPECT_FALSE(any_file_holds(data_dir(), token));
  // A new handle (no key in memory) reads it back through the keyring.
  auto again = open_with(platform::secret_service_store(), std::make_shared<files::PosixFileOps>());
  ASSERT_TRUE(again.has_value());
  auto token_again = wait(again->meta("cloud_token"));
  ASSERT_TRUE(token_again.has_value());
  EXPECT_EQ(token_again->value_or(""), token);
}

}  // namespace
}  // namespace ovist_recorder::testing
