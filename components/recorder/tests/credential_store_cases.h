// The piece scheme's cases, run against the keyring twin in the unit tests and against a real
// Secret Service in the keyring tests: each case takes a freshly opened store with a service
// name of its own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/utf8.h"
#include "recorder/credentials/chunked_credential_store.h"

namespace ovist_recorder::testing::credential_cases {

namespace cs = credential_store;

// Characters (scalar values) of a well-formed text.
inline std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at += ovist_protocol::text::scalar_at(text, at).length) ++n;
  return n;
}

// `n` characters mixing one-, two- and four-byte sequences.
inline std::string text_of(std::size_t n) {
  static const std::string_view kCycle[] = {"a", "\xc3\xa9", "z", "\xf0\x9f\x8e\xae"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kCycle[i % 4];
  return out;
}

inline std::optional<std::string> entry(const cs::ChunkedCredentialStore& store, std::string_view name) {
  auto read = cs::read_entry(store, name);
  EXPECT_TRUE(read.has_value()) << read.error().detail;
  return read ? *read : std::nullopt;
}

inline void put_entry(const cs::ChunkedCredentialStore& store, std::string_view name, std::string_view text) {
  auto written = cs::write_entry(store, name, text);
  ASSERT_TRUE(written.has_value()) << written.error().detail;
}

inline std::optional<std::string> get(cs::ChunkedCredentialStore& store, std::string_view name) {
  auto read = store.get(name);
  EXPECT_TRUE(read.has_value()) << read.error().detail;
  return read ? *read : std::nullopt;
}

// Long secrets go in pieces of 1000 characters, cut between characters, the count last; a
// secret of 1000 or fewer is one piece, the empty one none.
inline void pieces_and_count(cs::ChunkedCredentialStore& store) {
  const std::string long_secret = text_of(2500);
  ASSERT_TRUE(store.set("profile", long_secret).has_value());
  EXPECT_EQ(entry(store, "profile"), "3");
  EXPECT_EQ(chars(entry(store, "profile#0").value_or("")), 1000u);
  EXPECT_EQ(chars(entry(store, "profile#1").value_or("")), 1000u);
  EXPECT_EQ(chars(entry(store, "profile#2").value_or("")), 500u);
  EXPECT_EQ(entry(store, "profile#3"), std::nullopt);
  EXPECT_EQ(entry(store, "profile#0").value() + entry(store, "profile#1").value() + entry(store, "profile#2").value(),
            long_secret);
  EXPECT_EQ(get(store, "profile"), long_secret);

  const std::string exact = text_of(1000);
  ASSERT_TRUE(store.set("exact", exact).has_value());
  EXPECT_EQ(entry(store, "exact"), "1");
  EXPECT_EQ(entry(store, "exact#0"), exact);
  EXPECT_EQ(entry(store, "exact#1"), std::nullopt);
  EXPECT_EQ(get(store, "exact"), exact);

  ASSERT_TRUE(store.set("empty", "").has_value());
  EXPECT_EQ(entry(store, "empty"), "0");
  EXPECT_EQ(entry(store, "empty#0"), std::nullopt);
  EXPECT_EQ(get(store, "empty"), std::string());  // present, not absent

  EXPECT_EQ(get(store, "never-written"), std::nullopt);
}

// The count entry decides: "+2" reads two pieces; anything but digits after one "+" reads as
// nothing stored, as does a secret missing a piece or a text kept whole without pieces.
inline void what_the_count_says(cs::ChunkedCredentialStore& store) {
  put_entry(store, "plus#0", "first ");
  put_entry(store, "plus#1", "second");
  put_entry(store, "plus", "+2");
  EXPECT_EQ(get(store, "plus"), "first second");

  for (const char* count : {"x", "-1", " 2", "2 ", "++2", "18446744073709551616"}) {
    put_entry(store, "odd#0", "piece");
    put_entry(store, "odd#1", "piece");
    put_entry(store, "odd", count);
    EXPECT_EQ(get(store, "odd"), std::nullopt) << count;
  }

  put_entry(store, "whole", "a secret kept whole");
  EXPECT_EQ(get(store, "whole"), std::nullopt);
  ASSERT_TRUE(store.set("whole", "in pieces now").has_value());
  EXPECT_EQ(get(store, "whole"), "in pieces now");

  ASSERT_TRUE(store.set("gap", text_of(2500)).has_value());
  ASSERT_TRUE(cs::delete_entry(store, "gap#1").has_value());
  EXPECT_EQ(get(store, "gap"), std::nullopt);  // never a shortened secret
  ASSERT_TRUE(store.remove("gap").has_value());
  for (const char* name : {"gap", "gap#0", "gap#1", "gap#2"}) EXPECT_EQ(entry(store, name), std::nullopt) << name;
}

// A shorter secret takes away the surplus pieces of a longer one; removing deletes every
// entry, and removing a name never written succeeds.
inline void replacing_and_removing(cs::ChunkedCredentialStore& store) {
  ASSERT_TRUE(store.set("link", text_of(2500)).has_value());
  ASSERT_TRUE(store.set("link", text_of(500)).has_value());
  EXPECT_EQ(entry(store, "link"), "1");
  EXPECT_EQ(entry(store, "link#1"), std::nullopt);
  EXPECT_EQ(entry(store, "link#2"), std::nullopt);
  EXPECT_EQ(get(store, "link"), text_of(500));

  ASSERT_TRUE(store.remove("link").has_value());
  EXPECT_EQ(entry(store, "link"), std::nullopt);
  EXPECT_EQ(entry(store, "link#0"), std::nullopt);
  EXPECT_EQ(get(store, "link"), std::nullopt);

  EXPECT_TRUE(store.remove("never-written").has_value());
  EXPECT_TRUE(cs::delete_entry(store, "never-written#0").has_value());
}

// Stores of two services (two data directories) never see each other's entries.
inline void services_keep_apart(cs::ChunkedCredentialStore& one, cs::ChunkedCredentialStore& other) {
  ASSERT_TRUE(one.set("link", "first recorder").has_value());
  EXPECT_EQ(get(other, "link"), std::nullopt);
  ASSERT_TRUE(other.set("link", "second recorder").has_value());
  EXPECT_EQ(get(one, "link"), "first recorder");
  ASSERT_TRUE(other.remove("link").has_value());
  EXPECT_EQ(get(one, "link"), "first recorder");
}

}  // namespace ovist_recorder::testing::credential_cases
