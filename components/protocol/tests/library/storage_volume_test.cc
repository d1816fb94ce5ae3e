/*
 * Checks how storage volumes, their policies and their status are read from JSON and written back.
 * Most texts are built around one fixed volume id, read into a record, and then compared as
 * written text or as a fault message. Reading accepts several spellings of the same record, such
 * as arrays, absent members or a late tag, while writing settles on a single one. The last test
 * covers the arithmetic behind the progress of a retiring volume.
 */
#include "protocol/library/storage_volume.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/library/volume_status.h"
#include "support/read_faults.h"

namespace ovist_protocol::library {
namespace {

constexpr std::string_view kVolumeId = "0190c2a4-7e7b-7c3e-9a41-1b2c3d4e5f60";
constexpr std::string_view kOther = "0190c2a4-7e7b-7c3e-9a41-aaaaaaaaaaaa";

using ovist_protocol::testing::located_fault_of;
using ovist_protocol::testing::value_fault_of;

// rest is placed directly behind the label, so it has to begin with a comma. The doubled backslash
// is JSON escaping inside a raw string, so the path read has a single one.
std::string volume_text(std::string_view rest) {
  return std::string(R"({"id":")") + std::string(kVolumeId) + R"(","path":"D:\\Footage","label":"Games")" +
         std::string(rest) + "}";
}

TEST(StorageVolume, ActiveStateIsLeftOutAndCapWrittenAsNull) {
  // An absent and a null capBytes both read as no cap, and an absent state reads as active. Both
  // texts therefore write the same result: the null is spelled out, the active state is not, and
  // the unknown x is gone.
  for (std::string_view rest : {R"(,"role":"record")", R"(,"capBytes":null,"role":"record","state":{"type":"active","x":1})"}) {
    auto v = json::from_json<StorageVolume>(volume_text(rest));
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_TRUE(v->state.active());
    EXPECT_FALSE(v->cap_bytes);
    EXPECT_EQ(json::to_json(*v), volume_text(R"(,"capBytes":null,"role":"record")"));
  }
}

TEST(StorageVolume, RetiringStateRoundTrips) {
  const std::string text = volume_text(std::string(R"(,"capBytes":1000,"role":"overflow","state":{"type":"retiring","footage":{"type":"moveTo","to":")") +
                                       std::string(kOther) + R"("},"startedWith":77})");
  auto v = json::from_json<StorageVolume>(text);
  ASSERT_TRUE(v) << v.error().display();
  const auto* r = v->state.get<RetiringVolume>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->started_with, 77u);
  ASSERT_TRUE(r->footage.is<MoveFootageTo>());
  EXPECT_EQ(json::to_json(*v), text);

  // Tag last and the expire variant with extra members.
  auto e = json::from_json<VolumeState>(R"({"footage":{"x":[1],"type":"expire"},"startedWith":0,"type":"retiring"})");
  ASSERT_TRUE(e) << e.error().display();
  // The tag moves to the front and the unknown x is dropped.
  EXPECT_EQ(json::to_json(*e), R"({"type":"retiring","footage":{"type":"expire"},"startedWith":0})");
}

TEST(StorageVolume, ArrayForm) {
  const std::string head = std::string(R"([")") + std::string(kVolumeId) + R"(","D:\\F","L")";
  // Five values are given: the state comes last and may be left off, which reads as active. The
  // null in fourth place is the cap.
  auto six = json::from_json<StorageVolume>(head + R"(,null,"pinned"])");
  ASSERT_TRUE(six) << six.error().display();
  EXPECT_TRUE(six->state.active());
  EXPECT_EQ(six->role, VolumeRole::pinned);
  // Two values do not reach the required ones. Column 48 is the closing bracket: 39 characters up
  // to the end of the id, a comma, 7 for the escaped path, then the bracket.
  EXPECT_EQ(located_fault_of<StorageVolume>(std::string(R"([")") + std::string(kVolumeId) + R"(","D:\\F"])"),
            "invalid length 2, expected struct StorageVolume with 6 elements at line 1 column 48");
  EXPECT_EQ(located_fault_of<VolumePolicy>(R"([null])"), "invalid length 1, expected struct VolumePolicy with 2 elements at line 1 column 6");
}

TEST(StorageVolume, ReadingFaults) {
  const std::string id = std::string(kVolumeId);
  // An absent state is fine but a null one is refused, as the enum has to be an object with a tag.
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {volume_text(R"(,"role":"Record")"),
       "unknown variant `Record`, expected one of `record`, `overflow`, `pinned` at line 1 column 98"},
      {std::string(R"({"id":")") + id + R"(","label":"x"})", "missing field `path` at line 1 column 56"},
      {volume_text(R"(,"role":"record","id":"x")"), "duplicate field `id` at line 1 column 91"},
      {volume_text(R"(,"role":"record","state":null)"),
       "invalid type: null, expected internally tagged enum VolumeState at line 1 column 112"},
      {volume_text(R"(,"role":"record","capBytes":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 111"},
      {volume_text(R"(,"role":"record","state":{"type":"retiring","footage":{"type":"expire"}})"),
       "missing field `startedWith`"},
      {volume_text(R"(,"role":"record","state":{"type":"retiring","footage":{"type":"moveTo"},"startedWith":0})"),
       "missing field `to`"},
      {volume_text(R"(,"role":"record","state":{"type":"retired"})"),
       "unknown variant `retired`, expected `active` or `retiring`"},
  };
  for (const auto& c : cases) {
    // Both sides are cut at the position, so the columns in the rows are not compared. Without a
    // position find returns npos and substr keeps the whole text, so rows may leave it out.
    const auto got = located_fault_of<StorageVolume>(c.text);
    // Positions are the engine's; the message is what matters here.
    EXPECT_EQ(got.substr(0, got.find(" at line")), c.fault.substr(0, c.fault.find(" at line"))) << c.text;
  }
}

TEST(VolumePolicy, MembersAndObjectFormOfWhenFull) {
  // A variant without data may be spelled as an object with one key, holding null or, from a
  // parsed value below, an empty map. It is written as a plain string.
  auto p = json::from_json<VolumePolicy>(R"({"whenFull":{"deleteOldest":null}})");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(json::to_json(*p), R"({"moveOlder":null,"whenFull":"deleteOldest"})");
  auto b = json::from_value<VolumePolicy>(*json::from_json<json::Value>(R"({"whenFull":{"deleteOldest":{}}})"));
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*b, *p);
  EXPECT_EQ(value_fault_of<VolumePolicy>(R"({"whenFull":{"deleteOldest":null,"moveOldest":null}})"),
            "invalid value: map, expected map with a single key");
  // moveOlder may be absent, as above, but whenFull may not. Column 18 is the closing brace, where
  // the object turns out to be incomplete.
  EXPECT_EQ(located_fault_of<VolumePolicy>(R"({"moveOlder":null})"), "missing field `whenFull` at line 1 column 18");

  const std::string older = std::string(R"({"moveOlder":{"afterDays":30,"to":")") + std::string(kOther) +
                            R"("},"whenFull":"moveOldest"})";
  auto o = json::from_json<VolumePolicy>(older);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->move_older->after_days, 30u);
  EXPECT_EQ(json::to_json(*o), older);
  // Column 23 is the last digit: 13 characters up to the colon and 10 of number.
  EXPECT_EQ(located_fault_of<MoveOlder>(R"({"afterDays":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 23");
  EXPECT_TRUE(json::from_json<MoveOlder>(std::string(R"({"afterDays":0,"to":")") + std::string(kOther) + "\"}"));
}

TEST(VolumeStatus, WritesAndReads) {
  // An unset last-seen time is written as null, while an unset retiring member is left out
  // altogether.
  VolumeStatus s{*VolumeId::parse(kVolumeId), "D:\\F", true, std::nullopt, 10, 20, 30, 2, std::nullopt};
  const std::string plain = std::string(R"({"id":")") + std::string(kVolumeId) +
                            R"(","path":"D:\\F","connected":true,"lastSeen":null,"used":10,"free":20,"total":30,"clips":2})";
  EXPECT_EQ(json::to_json(s), plain);
  auto back = json::from_json<VolumeStatus>(plain);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  s.retiring = RetiringProgress{4, 10, std::nullopt};
  // The two closing braces in the searched text show that retiring is the last member, and that an
  // unset stalled is written as null.
  EXPECT_NE(json::to_json(s).find(R"("clips":2,"retiring":{"done":4,"total":10,"stalled":null}})"), std::string::npos);

  auto stalled = json::from_json<RetiringProgress>(R"({"done":1,"total":2,"stalled":{"targetFull":null}})");
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->stalled, MoveStall::target_full);
  // The message is 102 characters long, so the cut removes just the position behind it.
  EXPECT_EQ(located_fault_of<RetiringProgress>(R"({"done":1,"total":2,"stalled":"TargetFull"})").substr(0, 102),
            "unknown variant `TargetFull`, expected one of `targetFull`, `targetDisconnected`, `sourceDisconnected`");
  // lastSeen is absent as well and is not reported, so only clips is required of the two.
  EXPECT_EQ(located_fault_of<VolumeStatus>(std::string(R"({"id":")") + std::string(kVolumeId) +
                                R"(","path":"p","connected":true,"used":1,"free":1,"total":1})")
                .substr(0, 21),
            "missing field `clips`");
  EXPECT_EQ(located_fault_of<VolumeStatus>(std::string(R"({"id":")") + std::string(kVolumeId) +
                                R"(","path":"p","connected":true,"used":1,"free":1,"total":1,"clips":4294967296})")
                .substr(0, 50),
            "invalid value: integer `4294967296`, expected u32 ");
  EXPECT_EQ(located_fault_of<RetiringProgress>("[1,2]"), "invalid length 2, expected struct RetiringProgress with 3 elements at line 1 column 5");
}

TEST(VolumeStatus, RetiringProgressNeverNegative) {
  // The first argument is the amount at the start, the second what is left: 100 and 40 give 60
  // done of 100. If the volume has grown, as with 100 and 150, done stays at 0 and the total rises
  // to 150.
  EXPECT_EQ(retiring_progress(100, 40), (RetiringProgress{60, 100, std::nullopt}));
  EXPECT_EQ(retiring_progress(100, 150), (RetiringProgress{0, 150, std::nullopt}));
  EXPECT_EQ(retiring_progress(0, 0), (RetiringProgress{0, 0, std::nullopt}));
}

}  // namespace
}  // namespace ovist_protocol::library
