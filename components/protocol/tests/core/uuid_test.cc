// Identifiers: version 7 ordering, text forms and refusals; the clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol {
namespace {

// Creates identifiers, parses them from text and reads them through JSON, checking the same rules
// at each level. The first test calls the generator alone and then from four threads, and looks at
// order, uniqueness and the embedded time. The parsing tests feed accepted and refused spellings
// to Uuid::parse and compare the canonical text or the fault. The JSON tests show that SessionId
// reports the same parse fault behind a prefix of its own.
TEST(Uuid, NewIdentifiersAreVersion7AndOrderedAcrossThreads) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 10000; ++i) ids.push_back(Uuid::new_v7());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ASSERT_LT(ids[i - 1], ids[i]);
    ASSERT_LT(ids[i - 1].to_string(), ids[i].to_string());
  }
  EXPECT_EQ(ids[0].version(), 7);
  // The top two bits of byte 8 are the variant and must be binary 10, so this byte lies between
  // 0x80 and 0xBF.
  EXPECT_EQ(ids[0].bytes()[8] & 0xC0, 0x80);
  auto ms = static_cast<std::uint64_t>(now_ms().value);
  std::uint64_t stamp = 0;
  // The first six bytes hold a big-endian count of milliseconds, so each step shifts the earlier
  // bytes up by eight bits. The clock was read after the last identifier was made, which is why
  // its stamp may not exceed ms.
  for (int i = 0; i < 6; ++i) stamp = stamp << 8 | ids.back().bytes()[static_cast<std::size_t>(i)];
  EXPECT_LE(stamp, ms);
  EXPECT_GT(stamp + 60'000, ms);

  std::vector<std::vector<Uuid>> per(4);
  std::vector<std::thread> ts;
  // Each thread appends only to its own vector, and per is never resized, so the captured
  // references stay valid without a lock.
  for (auto& v : per)
    ts.emplace_back([&v] {
      for (int i = 0; i < 2000; ++i) v.push_back(Uuid::new_v7());
    });
  for (auto& t : ts) t.join();
  std::vector<Uuid> all;
  for (auto& v : per) {
    // Strict order is required within one thread only; across threads the test asks just for
    // uniqueness, which sorting reveals by putting equal values side by side.
    for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(Uuid, TextForms) {
  const char* canonical = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";
  for (const char* form : {"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b", "0190A5C2-7D1E-7C3A-9B1F-2A4C6E8F0A1B",
                           "0190a5c27d1e7c3a9b1f2a4c6e8f0a1b", "{0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b}",
                           "urn:uuid:0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(u->to_string(), canonical);
  }
  for (const char* bad : {"", "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1", "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1bb",
                          "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1g", "0190a5c27-d1e-7c3a-9b1f-2a4c6e8f0a1b",
                          "0190a5c2-7d1e-7c3a-9b1f2a4c6e8f0a1b", "{0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, BracesAndTheUrnPrefixHoldOnlyTheHyphenatedForm) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // The count found is the length of the text before the first hyphen, with any inner prefix
  // included: "urn:uuid:0190a5c2" gives 9 + 8 = 17, and "{0190a5c2" gives 9.
  for (const Case& c : {
           Case{"{0190a5c27d1e7c3a9b1f2a4c6e8f0a1b}", "invalid group length in group 0: expected 8, found 32"},
           Case{"urn:uuid:0190a5c27d1e7c3a9b1f2a4c6e8f0a1b", "invalid group length in group 0: expected 8, found 32"},
           Case{"{0190A5C27D1E7C3A9B1F2A4C6E8F0A1B}", "invalid group length in group 0: expected 8, found 32"},
           Case{"{urn:uuid:0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b}", "invalid group length in group 0: expected 8, found 17"},
           Case{"urn:uuid:{0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b}", "invalid group length in group 0: expected 8, found 9"},
       }) {
    auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error(), c.fault) << c.text;
  }
  auto id = json::from_json<SessionId>(R"("{0190a5c27d1e7c3a9b1f2a4c6e8f0a1b}")");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "UUID parsing failed: invalid group length in group 0: expected 8, found 32");
}

TEST(Uuid, IdentifierMembers) {
  auto id = json::from_json<SessionId>(R"("0190A5C2-7D1E-7C3A-9B1F-2A4C6E8F0A1B")");
  ASSERT_TRUE(id);
  EXPECT_EQ(json::to_json(*id), R"("0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b")");
  auto bad = json::from_json<SessionId>(R"("abc")");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
  // The column is that of the closing quote: "abc" with its quotes takes five characters.
  EXPECT_EQ(bad.error().column, 5u);
  EXPECT_EQ(json::from_json<SessionId>("null").error().message,
            "invalid type: null, expected a formatted UUID string");
  static_assert(!std::is_convertible_v<SessionId, ClipId>);
}

}  // namespace
}  // namespace ovist_protocol
