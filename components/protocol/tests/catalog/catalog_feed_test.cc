/*
 * Pins the JSON form of catalog changes, of the feed pages that carry them, and of the push and
 * its acknowledgement. A change is a tagged value whose "type" selects the variant; a feed entry
 * wraps one change with its sequence number and time, and a page wraps a list of entries with a
 * cursor. The tests read texts into these types, write them back, and compare either the values or
 * the exact text. Refused texts go through fault_of, which gives the message without its position,
 * or located_fault_of, which keeps the line and column.
 */
#include "protocol/catalog/catalog_feed.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::catalog {
namespace {

using ovist_protocol::testing::fault_of;
using ovist_protocol::testing::located_fault_of;

// The ids are spliced between raw string pieces below, so each sample stays valid JSON only while
// these hold plain UUID text without quotes.
const std::string kC = "0190c2a4-7e7b-7c3e-9a41-000000000002";
const std::string kS = "0190c2a4-7e7b-7c3e-9a41-000000000004";
const std::string kD = "0190c2a4-7e7b-7c3e-9a41-000000000003";

// Each text must come back byte for byte, so the samples have to be in the writer's own form: tag
// first, members in declaration order, and unset members of an edit written as null. A sample that
// merely reads would fail here.
TEST(CatalogChangeKind, VariantsRoundTrip) {
  const std::string texts[] = {
      R"({"type":"clipPurged","clipId":")" + kC + R"("})",
      R"({"type":"clipEdited","clipId":")" + kC + R"(","edit":{"title":null,"starred":null,"reviewed":null,"deleted":true}})",
      R"({"type":"muteRangesChanged","target":{"type":"clip","clipId":")" + kC + R"("},"ranges":[]})",
      R"({"type":"placementChanged","entity":{"type":"session","sessionId":")" + kS +
          R"("},"placement":{"location":{"type":"cloud"},"state":"failed","bytes":1,"checksum":null,"updatedAt":2}})",
      R"({"type":"placementRemoved","entity":{"type":"clip","clipId":")" + kC + R"("},"location":{"type":"device","deviceId":")" +
          kD + R"("}})",
      R"({"type":"sessionPurged","sessionId":")" + kS + R"("})",
      R"({"type":"gameEventsAdded","sessionId":")" + kS + R"(","events":[]})",
  };
  for (const auto& text : texts) {
    auto c = json::from_json<CatalogChangeKind>(text);
    ASSERT_TRUE(c) << text << ": " << c.error().display();
    EXPECT_EQ(json::to_json(*c), text);
    // A second reading compares values as well as text, which would show a member that equality
    // sees but the text does not carry.
    auto again = json::from_json<CatalogChangeKind>(json::to_json(*c));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *c);
  }
  // The two upserted kinds are built in code with just an id set and compared by value after a
  // round trip. Their full text is not pinned, so a new member with a default that survives the
  // trip does not break this test.
  ClipUpserted up;
  up.clip.id = *ClipId::parse(kC);
  CatalogChangeKind clip_change{up};
  auto back = json::from_json<CatalogChangeKind>(json::to_json(clip_change));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, clip_change);
  SessionUpserted su;
  su.session.id = *SessionId::parse(kS);
  CatalogChangeKind session_change{su};
  auto sback = json::from_json<CatalogChangeKind>(json::to_json(session_change));
  ASSERT_TRUE(sback) << sback.error().display();
  EXPECT_EQ(*sback, session_change);
}

TEST(CatalogChangeKind, ReadingVariations) {
  // The id comes before the tag here, so the reader has to hold it until it knows which variant it
  // belongs to.
  auto tag_last = json::from_json<CatalogChangeKind>(R"({"clipId":")" + kC + R"(","type":"clipPurged"})");
  ASSERT_TRUE(tag_last);
  EXPECT_TRUE(tag_last->is<ClipPurged>());
  // In the array form the tag is the first element and the variant's members follow by position.
  auto array = json::from_json<CatalogChangeKind>(R"(["clipPurged",")" + kC + R"("])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *tag_last);
  // Null and absent edit members read alike; an extra member is ignored.
  auto nulls = json::from_json<CatalogChangeKind>(
      R"({"type":"clipEdited","clipId":")" + kC + R"(","edit":{"title":null,"deleted":false},"extra":1})");
  auto absent = json::from_json<CatalogChangeKind>(R"({"type":"clipEdited","clipId":")" + kC + R"(","edit":{"deleted":false}})");
  ASSERT_TRUE(nulls && absent);
  EXPECT_EQ(*nulls, *absent);
  // A member given as false must arrive as false and not be treated like one that was left out.
  EXPECT_EQ(nulls->get<ClipEdited>()->edit.deleted, false);
}

// Once a text has been read into a generic json::Value, a numeric tag is taken as the position of
// the variant: 0 is the clip and 1 the session. Reordering the variants of CatalogEntity would
// therefore change what such values mean.
TEST(CatalogChangeKind, BufferedEntityTagIndexes) {
  auto clip = json::from_value<CatalogEntity>(*json::from_json<json::Value>(R"({"type":0,"clipId":")" + kC + R"("})"));
  ASSERT_TRUE(clip) << clip.error().display();
  EXPECT_TRUE(clip->is<ClipEntity>());
  auto session = json::from_value<CatalogEntity>(*json::from_json<json::Value>(R"({"type":1,"sessionId":")" + kS + R"("})"));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(session->is<SessionEntity>());
}

TEST(CatalogChangeKind, ReadingFaults) {
  // An unknown tag is answered with the full list of variants in a fixed order, so adding,
  // renaming or reordering a variant changes this text.
  EXPECT_EQ(fault_of<CatalogChangeKind>(R"({"type":"sessionMerged"})"),
            "unknown variant `sessionMerged`, expected one of `sessionUpserted`, `gameEventsAdded`, `clipUpserted`, "
            "`clipEdited`, `clipPurged`, `muteRangesChanged`, `placementChanged`, `placementRemoved`, `sessionPurged`");
  EXPECT_EQ(fault_of<CatalogChangeKind>(R"({"type":"clipEdited","clipId":")" + kC + R"("})"), "missing field `edit`");
  EXPECT_EQ(fault_of<CatalogChangeKind>(
                R"({"type":"placementRemoved","entity":{"type":"clip"},"location":{"type":"cloud"}})"),
            "missing field `clipId`");
  // "device" is a valid tag for a location but not for an entity, so the two tagged types must
  // keep separate lists of names. With two names the message joins them by "or"; longer lists use
  // "one of".
  EXPECT_EQ(fault_of<CatalogChangeKind>(
                R"({"type":"placementRemoved","entity":{"type":"device"},"location":{"type":"cloud"}})"),
            "unknown variant `device`, expected `clip` or `session`");
  EXPECT_EQ(fault_of<CatalogChangeKind>(R"({"type":"clipPurged","type":"clipPurged"})"), "duplicate field `type`");
  // An empty array has no first element to serve as the tag, so it is reported as a missing tag
  // and not as a wrong length.
  EXPECT_EQ(fault_of<CatalogChangeKind>("[]"), "missing field `type`");
  // The length in the fault leaves out the tag: one element in the text, the tag itself, counts as
  // 0 members of the 2 expected.
  EXPECT_EQ(fault_of<CatalogChangeKind>(R"(["placementChanged"])"),
            "invalid length 0, expected struct variant CatalogChangeKind::PlacementChanged with 2 elements");
  EXPECT_EQ(fault_of<CatalogChangeKind>("5"), "invalid type: integer `5`, expected internally tagged enum CatalogChangeKind");
  EXPECT_EQ(fault_of<CatalogChangeKind>(R"({"type":5})"), "invalid type: integer `5`, expected variant identifier");
}

TEST(CatalogFeed, ReadsPagesAndEntries) {
  const std::string entry = R"({"seq":7,"at":-5,"change":{"type":"sessionPurged","sessionId":")" + kS + R"("}})";
  // An origin of null and an origin left out must give equal entries, both without a value.
  const std::string with_null = R"({"seq":7,"at":-5,"origin":null,"change":{"type":"sessionPurged","sessionId":")" + kS + R"("}})";
  auto a = json::from_json<FeedChange>(entry);
  auto b = json::from_json<FeedChange>(with_null);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->origin);

  // The page is read with spaces around it, with an unknown member ahead of the known ones, and
  // with the list before the cursor.
  auto page = json::from_json<CatalogFeed>(R"( {"next":[1],"changes":[)" + entry + R"(],"cursor":12,"more":true} )");
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->changes.size(), 1u);
  EXPECT_EQ(page->cursor, 12u);
  EXPECT_TRUE(page->more);

  // The origin may come first, and a change in array form may sit inside an entry in object form.
  auto origin = json::from_json<FeedChange>(R"({"origin":")" + kD + R"(","seq":1,"at":1,"change":["clipPurged",")" + kC + R"("]})");
  ASSERT_TRUE(origin) << origin.error().display();
  EXPECT_EQ(origin->origin, DeviceId::parse(kD).value());
}

TEST(CatalogFeed, ReadingFaults) {
  // Column 27 is the closing brace, where the reader learns that no cursor is coming.
  EXPECT_EQ(located_fault_of<CatalogFeed>(R"({"changes":[],"more":false})"), "missing field `cursor` at line 1 column 27");
  // The change in this text lacks its session id, but the bad sequence number comes first and is
  // the fault reported: reading stops at the first one.
  EXPECT_EQ(fault_of<FeedChange>(R"({"seq":-1,"at":1,"change":{"type":"sessionPurged"}})"),
            "invalid value: integer `-1`, expected u64");
  // A whole number written with a fraction part is still a floating point number to the reader and
  // is refused for an integer member.
  EXPECT_EQ(fault_of<FeedChange>(R"({"seq":1.0})"), "invalid type: floating point `1.0`, expected u64");
  // The time is one above the largest signed 64-bit value, 9223372036854775807.
  EXPECT_EQ(fault_of<FeedChange>(R"({"seq":1,"at":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(fault_of<FeedChange>(R"({"seq":1,"at":1})"), "missing field `change`");
  EXPECT_EQ(fault_of<CatalogFeed>(R"({"changes":[],"cursor":1,"more":0})"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(fault_of<CatalogFeed>(R"([[],1])"), "invalid length 2, expected struct CatalogFeed with 3 elements");
  EXPECT_EQ(fault_of<CatalogFeed>(R"("page")"), "invalid type: string \"page\", expected struct CatalogFeed");
  EXPECT_EQ(fault_of<CatalogFeed>(R"({"changes":[],"cursor":1,"more":false} x)"), "trailing characters");
  EXPECT_EQ(fault_of<CatalogAck>("[]"), "invalid length 0, expected struct CatalogAck with 1 element");
  // One bad change fails the whole page.
  EXPECT_EQ(fault_of<CatalogFeed>(R"({"changes":[{"seq":1,"at":1,"change":{"type":"nope"}}],"cursor":1,"more":false})")
                .substr(0, 23),
            "unknown variant `nope`,");
}

TEST(CatalogPush, WritesEntries) {
  CatalogPush push;
  // A local change has no origin in its written form; the text below holds the sequence number,
  // the time and the change.
  push.changes.push_back(LocalChange{3, UnixMillis{10}, CatalogChangeKind{ClipPurged{*ClipId::parse(kC)}}});
  EXPECT_EQ(json::to_json(push),
            R"({"changes":[{"seq":3,"at":10,"change":{"type":"clipPurged","clipId":")" + kC + R"("}}]})");
  EXPECT_EQ(json::from_json<CatalogAck>(R"({"appliedThrough":9,"x":null})")->applied_through, 9u);
}

}  // namespace
}  // namespace ovist_protocol::catalog
