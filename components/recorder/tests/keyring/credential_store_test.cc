// The piece scheme against a real Secret Service (a private gnome-keyring started by
// scripts/with-keyring), each case under a service name of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "credential_store_cases.h"
#include "support/captured_log.h"
#include "recorder/corvane/credential_store.h"
#include "recorder/credentials/chunked_credential_store.h"

namespace ovist_recorder::credential_store {

using ovist_runtime::testing::CapturedLog;
namespace {

namespace cases = testing::credential_cases;

class ChunkedOverSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no case touches a keyring
    // outside the wrapper.
    if (!std::getenv("HALVANE_SECRET_SERVICE")) GTEST_FAIL() << "run through scripts/with-keyring";
  }
  std::shared_ptr<ChunkedCredentialStore> open_for(std::string_view suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The service name carries the running test's name, as in org.halvane.test:PiecesAndCount/a,
    // so what one case leaves behind is not found by another in the same keyring.
    auto store = open(fmt::format("org.halvane.test:{}/{}", test->name(), suffix), keyring_);
    // ASSERT_TRUE cannot stand here, as it returns nothing from a function that must return a
    // store.
    EXPECT_TRUE(store.has_value()) << store.error().detail;
    return store ? *store : nullptr;
  }
  std::shared_ptr<platform::SecretKeyStore> keyring_ = platform::secret_service_store();
};

TEST_F(ChunkedOverSecretService, PiecesAndCount) { cases::pieces_and_count(*open_for("a")); }
TEST_F(ChunkedOverSecretService, WhatTheCountSays) { cases::what_the_count_says(*open_for("a")); }
TEST_F(ChunkedOverSecretService, ReplacingAndRemoving) { cases::replacing_and_removing(*open_for("a")); }
// Two suffixes give two services within one test, over the same keyring handle.
TEST_F(ChunkedOverSecretService, ServicesKeepApart) { cases::services_keep_apart(*open_for("a"), *open_for("b")); }

TEST_F(ChunkedOverSecretService, TheLinkOpensTheKeyringWithoutWarningAndReadsBackAcrossHandles) {
  // The capture has to start before the first store is opened, or a warning from that opening
  // would be missed.
  const CapturedLog log;
  const std::string secret = cases::text_of(2345);
  ASSERT_TRUE(corvane::credential_store("/data/keyring-test", keyring_)->set("link", secret).has_value());
  // A new handle, as after a restart, finds what the first stored.
  auto again = corvane::credential_store("/data/keyring-test", platform::secret_service_store());
  // The read below proves the keyring only if this is the chunked store; another kind of store
  // behind the same interface fails here.
  ASSERT_NE(dynamic_cast<ChunkedCredentialStore*>(again.get()), nullptr);
  EXPECT_EQ(again->get("link").value(), secret);
  EXPECT_TRUE(log.with("no credential store").empty());
  // The path is fixed and not named after the test, so the link is removed lest it stay in the
  // keyring for a later run.
  ASSERT_TRUE(again->remove("link").has_value());
}

}  // namespace
}  // namespace ovist_recorder::credential_store
