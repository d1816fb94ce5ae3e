/*
 * Checks the JSON forms of the library totals, a diagnostic entry and a library query. Values are
 * written and compared as whole strings, and texts with missing, extra or oversized members are
 * read back for their result or fault. The fault texts compared here carry no position.
 */
#include "protocol/library/library_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/library/clip_query.h"
#include "protocol/library/diagnostic_entry.h"
#include "support/read_faults.h"

namespace ovist_protocol::library {
namespace {

using ovist_protocol::testing::fault_of;

TEST(LibraryStats, EmptyLibraryAndReading) {
  EXPECT_EQ(json::to_json(LibraryStats{}), R"({"sessions":0,"clips":0,"localClips":0,"bytes":0,"oldestSessionAt":null})");
  // An object may leave out oldestSessionAt, which then reads as empty, but the array form needs
  // all five elements.
  auto four = json::from_json<LibraryStats>(R"({"sessions":1,"clips":2,"localClips":3,"bytes":4})");
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->oldest_session_at);
  EXPECT_EQ(fault_of<LibraryStats>("[1,2,3,4]"), "invalid length 4, expected struct LibraryStats with 5 elements");
  // The oversized number is reported first, although the other members are missing too.
  EXPECT_EQ(fault_of<LibraryStats>(R"({"sessions":4294967296})"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(fault_of<LibraryStats>(R"({"sessions":1,"clips":2,"bytes":4})"), "missing field `localClips`");
}

TEST(DiagnosticEntry, Members) {
  DiagnosticEntry e{UnixMillis{3}, "transfer", "copy to cloud: gone"};
  EXPECT_EQ(json::to_json(e), R"({"at":3,"source":"transfer","message":"copy to cloud: gone"})");
  // Members may come in any order, and the unknown x is skipped.
  EXPECT_EQ(json::from_json<DiagnosticEntry>(R"({"message":"m","x":1,"source":"job","at":1})")->message, "m");
  EXPECT_EQ(fault_of<DiagnosticEntry>(R"({"at":1,"source":"job"})"), "missing field `message`");
}

TEST(LibraryQuery, WritesEveryMember) {
  LibraryQuery q;
  q.text = "ace";
  // Unset filters are written as null rather than left out.
  EXPECT_EQ(json::to_json(q),
            R"({"text":"ace","sessionId":null,"game":null,"starred":null,"reviewed":null,"recordedOn":null,)"
            R"("storedAt":null,"from":null,"to":null,"includeDeleted":false,"cursor":null,"limit":null})");
  q.stored_at = PlacementLocation::device(*DeviceId::parse("0190c2a4-7e7b-7c3e-9a41-000000000003"));
  EXPECT_NE(json::to_json(q).find(R"("storedAt":{"type":"device","deviceId":"0190c2a4-7e7b-7c3e-9a41-000000000003"},)"),
            std::string::npos);
}

}  // namespace
}  // namespace ovist_protocol::library
