// The piece scheme over the keyring twin: the shared cases, the count and cut rules, and what a
// keyring that fails part-way leaves behind.
#include <gtest/gtest.h>

#include "credential_store_cases.h"
#include "recorder/credentials/chunked_credential_store.h"
#include "recorder/platform/secret_key_store.h"
#include "memory_secret_key_store.h"

namespace ovist_recorder::credential_store {
namespace {

namespace cases = testing::credential_cases;

// GoogleTest builds this fixture anew for each test, so each starts with its own empty keyring and
// a store opened on it.
class ChunkedOverTwin : public ::testing::Test {
 protected:
  // Opens a store for another service on the same keyring. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value; a failed opening is recorded and gives null.
  std::shared_ptr<ChunkedCredentialStore> open_for(std::string service) {
    auto store = open(std::move(service), keyring_);
    EXPECT_TRUE(store.has_value());
    return store ? *store : nullptr;
  }
  // Must stay declared before store_: members are initialised in the order of declaration, and
  // open_for reads keyring_ while store_ is being initialised.
  std::shared_ptr<platform::MemorySecretKeyStore> keyring_ = std::make_shared<platform::MemorySecretKeyStore>();
  std::shared_ptr<ChunkedCredentialStore> store_ = open_for("org.example.test:/data");
};

TEST_F(ChunkedOverTwin, PiecesAndCount) { cases::pieces_and_count(*store_); }
TEST_F(ChunkedOverTwin, WhatTheCountSays) { cases::what_the_count_says(*store_); }
TEST_F(ChunkedOverTwin, ReplacingAndRemoving) { cases::replacing_and_removing(*store_); }
// Both stores use one keyring, so only the service name can keep their entries apart.
TEST_F(ChunkedOverTwin, ServicesKeepApart) { cases::services_keep_apart(*store_, *open_for("org.example.test:/other")); }

TEST_F(ChunkedOverTwin, AWriteThatFailsPartWayLeavesNothingReadable) {
  ASSERT_TRUE(store_->set("link", "the old sign-in").has_value());
  // Lets two more stores through and refuses the next. A piece holds at most 1000 characters, so
  // 2500 need three pieces, and the third one fails.
  keyring_->fail_stores_after(2);
  auto failed = store_->set("link", cases::text_of(2500));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail, "the keyring refused the item");
  EXPECT_EQ(failed.error().message(), "the credential store failed: the keyring refused the item");
  // The old value went first; the two pieces written stay without a count.
  EXPECT_EQ(cases::get(*store_, "link"), std::nullopt);
  // Pieces are numbered from 0, so the two that were written are link#0 and link#1, and link#2 is
  // the refused one.
  EXPECT_TRUE(cases::entry(*store_, "link#1").has_value());
  EXPECT_EQ(cases::entry(*store_, "link#2"), std::nullopt);
}

TEST_F(ChunkedOverTwin, AKeyringThatStopsAnsweringFailsEveryOperationWithItsText) {
  ASSERT_TRUE(store_->set("link", "sign-in").has_value());
  keyring_->set_available(false);
  // The keyring's own text must come through unchanged from get, set and remove alike.
  const CredentialError gone{"no secret service is available"};
  EXPECT_EQ(store_->get("link").error(), gone);
  EXPECT_EQ(store_->set("link", "other").error(), gone);
  EXPECT_EQ(store_->remove("link").error(), gone);
  keyring_->set_available(true);
  // The refused set and remove left the value as it was, and the same store works again without
  // being reopened.
  EXPECT_EQ(cases::get(*store_, "link"), "sign-in");
}

TEST_F(ChunkedOverTwin, OpeningAsksTheKeyringAndRefusesNamesThatAreNoText) {
  keyring_->set_available(false);
  // Opening a store already asks the keyring, so one that does not answer shows up here and not at
  // the first read.
  auto none = open("org.example.test:/data", keyring_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().detail, "no secret service is available");
  keyring_->set_available(true);
  // The byte ff occurs nowhere in UTF-8. The c3 used further down starts a two-byte character that
  // is never finished. Both must be refused.
  EXPECT_EQ(open("bad\xff", keyring_).error().detail, "a service name must be UTF-8 text");
  EXPECT_EQ(open_entry(*store_, "").error().detail, "an entry needs a name");
  EXPECT_EQ(open_entry(*store_, "link\xc3").error().detail, "an entry name must be UTF-8 text");
  // A name with # is accepted here, which gives direct access to a single stored piece.
  auto entry = open_entry(*store_, "link#0");
  ASSERT_TRUE(entry.has_value());
  // The service is part of the item's attributes, so equal entry names in two services remain
  // different items.
  EXPECT_EQ(entry->item.attributes, (std::map<std::string, std::string>{{"entry", "link#0"},
                                                                        {"service", "org.example.test:/data"}}));
  EXPECT_EQ(keyring_->size(), 0u);  // opening touched no entry
}

TEST(CredentialCount, DigitsAfterAtMostOnePlusWithin64Bits) {
  // Leading zeros and a single plus are accepted; signs beyond that, spaces and exponents are not.
  // The largest 64-bit number is still read, and the number after it gives nothing instead of
  // wrapping round to 0.
  const std::pair<std::string_view, std::optional<std::uint64_t>> table[] = {
      {"0", 0},       {"3", 3},         {"+2", 2},        {"007", 7},
      {"18446744073709551615", UINT64_MAX},               {"18446744073709551616", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt},  {"++1", std::nullopt}, {"-1", std::nullopt},
      {"x", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt},  {"1e3", std::nullopt},
  };
  for (const auto& [text, count] : table) EXPECT_EQ(parse_count(text), count) << '"' << text << '"';
}

TEST(CredentialPieces, CutByCharactersNeverInsideOne) {
  // Empty text gives no pieces at all, not one empty piece.
  EXPECT_TRUE(cut_pieces("").empty());
  // 1001 characters split into 1000 and 1.
  const auto plain = cut_pieces(std::string(1001, 'x'));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1], "x");
  // 1000 four-byte characters fill one piece of 4000 bytes.
  std::string wide;
  for (int i = 0; i < 1001; ++i) wide += "\xf0\x9f\x8e\xae";
  // The text has 1001 characters in 4004 bytes. Counting bytes would cut after 250 characters;
  // counting characters gives pieces of 4000 and 4 bytes.
  const auto pieces = cut_pieces(wide);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 4000u);
  EXPECT_EQ(pieces[1], "\xf0\x9f\x8e\xae");
  EXPECT_EQ(piece_name("link", 12), "link#12");
}

}  // namespace
}  // namespace ovist_recorder::credential_store
