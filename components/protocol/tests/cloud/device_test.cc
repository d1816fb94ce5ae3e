/*
 * Checks how device records are read and how device updates are written. The reading cases build
 * their text through device(), which supplies the four leading members and lets each case vary the
 * rest, then compare the outcome from fault_of, which is "<read>" when the text is accepted. The
 * update tests pin which unset members are written as null and which are left out.
 */
#include "protocol/cloud/device.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::cloud {
namespace {

using ovist_protocol::testing::fault_of;

const std::string kId = "0190c2a4-7e7b-7c3e-9a41-000000000003";
const std::string kOwner = "0190c2a4-7e7b-7c3e-9a41-0000000000aa";

// The tail is pasted after the role, so it has to begin with a comma or be empty; the closing
// brace is added here.
std::string device(const std::string& tail) {
  return R"({"id":")" + kId + R"(","owner":")" + kOwner + R"(","name":"Rig","role":"storageBox")" + tail + "}";
}

TEST(Device, Reading) {
  struct Case {
    std::string text;
    std::string fault;  // "<read>" when it reads
  };
  // The last seen time may be null or absent, but capabilities may only be absent: null is refused
  // as not being a sequence. In array form capabilities can be left off the end, while a gap in
  // the middle cannot be skipped: without its null, true lands in the place of the last seen time.
  const Case cases[] = {
      {device(R"(,"online":true,"syncClipList":false)"), "<read>"},
      {device(R"(,"lastSeen":null,"online":true,"syncClipList":false,"capabilities":["playback"],"extra":{"a":1})"), "<read>"},
      {device(R"(,"lastSeen":1.5,"online":true,"syncClipList":false)"), "invalid type: floating point `1.5`, expected i64"},
      {device(R"(,"syncClipList":false)"), "missing field `online`"},
      {device(R"(,"online":true)"), "missing field `syncClipList`"},
      {device(R"(,"online":true,"syncClipList":false,"capabilities":null)"), "invalid type: null, expected a sequence"},
      {device(R"(,"online":true,"syncClipList":false,"capabilities":["upload"])"),
       "unknown variant `upload`, expected `playback`"},
      {R"([")" + kId + R"(",")" + kOwner + R"(","Rig","recorder",null,true,false])", "<read>"},
      {R"([")" + kId + R"(",")" + kOwner + R"(","Rig","recorder",true,false])", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<Device>(c.text), c.fault) << c.text;

  auto read = json::from_json<Device>(device(R"(,"lastSeen":5,"online":true,"syncClipList":true)"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->role, settings::DeviceRole::storage_box);
  EXPECT_EQ(read->last_seen, std::optional<std::int64_t>(5));
  // Capabilities left out of the text read as an empty list.
  EXPECT_TRUE(read->capabilities.empty());
  EXPECT_EQ(fault_of<PairedDevice>(R"({"device":)" + device(R"(,"online":true,"syncClipList":false)") + "}"),
            "missing field `token`");
}

TEST(DeviceUpdate, WritesNameNullAndOnlyWhatIsReported) {
  // An unset name is still written as null, while an unset role and unset capabilities do not
  // appear at all.
  EXPECT_EQ(json::to_json(DeviceUpdate{}), R"({"name":null})");
  DeviceUpdate first{.name = std::nullopt,
                     .role = std::nullopt,
                     .capabilities = std::vector<settings::DeviceCapability>{settings::DeviceCapability::playback}};
  EXPECT_EQ(json::to_json(first), R"({"name":null,"capabilities":["playback"]})");
  DeviceUpdate role{.name = std::nullopt, .role = settings::DeviceRole::storage_box, .capabilities = std::nullopt};
  EXPECT_EQ(json::to_json(role), R"({"name":null,"role":"storageBox"})");
}

}  // namespace
}  // namespace ovist_protocol::cloud
