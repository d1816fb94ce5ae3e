/*
 * Checks placement locations and the media placements that hold them: their JSON forms, faults,
 * equality, text keys and lookup. Fixed device and volume ids feed two small helpers, from which
 * the tests build locations with and without a volume. Most tests write a value and read it back,
 * or read a variant spelling and compare it with the plain value. Fault texts include the position
 * where the reader gives one.
 */
#include "protocol/library/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/read_faults.h"

namespace ovist_protocol::library {
namespace {

using ovist_protocol::testing::located_fault_of;

// Kept as plain C strings, so the tests wrap one side in std::string before joining texts with +.
const char* kPlacementDevice = "0190c2a4-7e7b-7c3e-9a41-1b2c3d4e5f60";
const char* kVolume = "0190c2a4-7e7b-7c3e-9a41-aaaaaaaaaaaa";

// Dereferences the parse result unchecked, so both constants must stay valid UUIDs.
DeviceId device() { return *DeviceId::parse(kPlacementDevice); }
VolumeId volume() { return *VolumeId::parse(kVolume); }

TEST(PlacementLocation, WritesAndReadsBothVariants) {
  struct Case {
    PlacementLocation location;
    std::string text;
  };
  std::vector<Case> cases = {
      {PlacementLocation::cloud(), R"({"type":"cloud"})"},
      {PlacementLocation::device(device()), std::string(R"({"type":"device","deviceId":")") + kPlacementDevice + "\"}"},
      {PlacementLocation::device(device(), volume()),
       std::string(R"({"type":"device","deviceId":")") + kPlacementDevice + R"(","volumeId":")" + kVolume + "\"}"},
  };
  // Each form must survive both directions, and a missing volume leaves no volumeId member in the
  // text.
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_json(c.location), c.text);
    auto back = json::from_json<PlacementLocation>(c.text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.location);
  }
}

TEST(PlacementLocation, ReadingVariations) {
  const std::string d = kPlacementDevice;
  // A null volume, the tag last, extra members on the cloud: all read as the plain forms.
  auto null_volume = json::from_json<PlacementLocation>(R"({"type":"device","deviceId":")" + d + R"(","volumeId":null})");
  ASSERT_TRUE(null_volume);
  EXPECT_EQ(*null_volume, PlacementLocation::device(device()));
  // A null volume isn't written back as null; the member disappears.
  EXPECT_EQ(json::to_json(*null_volume).find("volumeId"), std::string::npos);

  auto tag_last = json::from_json<PlacementLocation>(R"({"deviceId":")" + d + R"(","type":"device"})");
  ASSERT_TRUE(tag_last);
  EXPECT_EQ(*tag_last, PlacementLocation::device(device()));

  // The cloud ignores a deviceId on reading, so writing the value again drops it.
  auto cloud = json::from_json<PlacementLocation>(R"({"type":"cloud","deviceId":")" + d + "\"}");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(json::to_json(*cloud), R"({"type":"cloud"})");

  // In the array form the tag comes first, and the volume may be left off the end.
  auto array = json::from_json<PlacementLocation>(R"(["device",")" + d + "\"]");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, PlacementLocation::device(device()));
}

TEST(PlacementLocation, ReadingFaults) {
  EXPECT_EQ(located_fault_of<PlacementLocation>(R"({"type":"Cloud"})"),
            "unknown variant `Cloud`, expected `device` or `cloud` at line 1 column 15");
  // With the location as the whole text, this fault has no position, unlike the tag faults around
  // it.
  EXPECT_EQ(located_fault_of<PlacementLocation>(R"({"type":"device"})"), "missing field `deviceId`");
  // The tag is asked for first: x isn't a valid UUID either, but the fault is the missing type,
  // placed at the closing brace in column 16.
  EXPECT_EQ(located_fault_of<PlacementLocation>(R"({"deviceId":"x"})"), "missing field `type` at line 1 column 16");
  // Reported at the end of the second key, columns 17 to 22, before its value is read.
  EXPECT_EQ(located_fault_of<PlacementLocation>(R"({"type":"cloud","type":"cloud"})"),
            "duplicate field `type` at line 1 column 22");
  EXPECT_NE(located_fault_of<PlacementLocation>(R"({"type":"device","deviceId":"nope"})").find("UUID parsing failed: "),
            std::string::npos);
  EXPECT_EQ(located_fault_of<PlacementLocation>("null"),
            "invalid type: null, expected internally tagged enum PlacementLocation at line 1 column 4");
}

// The volume counts for equality, so a device alone differs from the same device with a volume.
TEST(PlacementLocation, Equality) {
  EXPECT_EQ(PlacementLocation::cloud(), PlacementLocation::cloud());
  EXPECT_NE(PlacementLocation::cloud(), PlacementLocation::device(device()));
  EXPECT_NE(PlacementLocation::device(device()), PlacementLocation::device(device(), volume()));
  EXPECT_EQ(PlacementLocation::device(device(), volume()), PlacementLocation::device(device(), volume()));
}

// A key is the word cloud, a device id, or a device id and a volume id joined by a colon. With
// both ids the length is 36 + 1 + 36 = 73.
TEST(PlacementLocation, TextKeys) {
  const std::string d = kPlacementDevice, v = kVolume;
  EXPECT_EQ(PlacementLocation::cloud().to_key(), "cloud");
  EXPECT_EQ(PlacementLocation::device(device()).to_key(), d);
  EXPECT_EQ(PlacementLocation::device(device(), volume()).to_key(), d + ":" + v);
  EXPECT_EQ(PlacementLocation::device(device(), volume()).to_key().size(), 73u);

  for (const auto& loc : {PlacementLocation::cloud(), PlacementLocation::device(device()),
                          PlacementLocation::device(device(), volume())})
    EXPECT_EQ(PlacementLocation::from_key(loc.to_key()), loc);

  // Other UUID spellings read and are written back in the canonical form.
  std::string upper = d;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the device part is braced and in upper case, and the written key has neither.
  auto from_upper = PlacementLocation::from_key("{" + upper + "}:" + v);
  ASSERT_TRUE(from_upper);
  EXPECT_EQ(from_upper->to_key(), d + ":" + v);

  // Refused are a different letter case of cloud, an empty key, a colon with nothing behind it, a
  // volume or device that isn't a UUID, and a third part.
  for (const std::string& bad : {std::string("Cloud"), std::string(""), d + ":", d + ":nope", d + ":" + v + ":" + v,
                                std::string("nope:") + v})
    EXPECT_FALSE(PlacementLocation::from_key(bad)) << bad;
}

// The two optional members differ on output: an absent checksum is written as null, while an
// absent volume leaves no trace. Both may be missing when an object is read.
TEST(MediaPlacement, ChecksumIsWrittenAsNullAndVolumeLeftOut) {
  const std::string text = std::string(R"({"location":{"type":"device","deviceId":")") + kPlacementDevice +
                           R"("},"state":"present","bytes":1024,"updatedAt":5})";
  auto p = json::from_json<MediaPlacement>(text);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->location, PlacementLocation::device(device()));
  EXPECT_EQ(p->state, PlacementState::present);
  EXPECT_FALSE(p->checksum);
  EXPECT_EQ(json::to_json(*p), std::string(R"({"location":{"type":"device","deviceId":")") + kPlacementDevice +
                                   R"("},"state":"present","bytes":1024,"checksum":null,"updatedAt":5})");
}

TEST(MediaPlacement, ReadingFaults) {
  const std::string loc = R"({"type":"cloud"})";
  // The object is 57 characters long, so the missing member is reported at its closing brace.
  EXPECT_EQ(located_fault_of<MediaPlacement>(R"({"location":)" + loc + R"(,"state":"present","bytes":1})"),
            "missing field `updatedAt` at line 1 column 57");
  // With several members missing, the fault names location.
  EXPECT_EQ(located_fault_of<MediaPlacement>("{}"), "missing field `location` at line 1 column 2");
  EXPECT_NE(located_fault_of<MediaPlacement>(R"({"location":)" + loc + R"(,"state":"present","bytes":-1,"updatedAt":1})")
                .find("invalid value: integer `-1`, expected u64"),
            std::string::npos);
  EXPECT_NE(located_fault_of<MediaPlacement>(R"({"location":)" + loc + R"(,"state":"Present","bytes":1,"updatedAt":1})")
                .find("unknown variant `Present`, expected one of `copying`, `present`, `removing`, `failed`"),
            std::string::npos);
  // Null is refused at its first letter, column 38, and not at its end, because a state must start
  // as a string or an object.
  EXPECT_EQ(located_fault_of<MediaPlacement>(R"({"location":)" + loc + R"(,"state":null,"bytes":1,"updatedAt":1})"),
            "expected value at line 1 column 38");
  // The array form needs the checksum too.
  EXPECT_NE(located_fault_of<MediaPlacement>(R"([)" + loc + R"(,"present",1])")
                .find("invalid length 3, expected struct MediaPlacement with 5 elements"),
            std::string::npos);
}

// A state may also be an object whose single key is the name, but it is written back as the plain
// string. The negative updatedAt shows that the time is signed.
TEST(MediaPlacement, StateObjectFormReadsAsTheName) {
  const std::string text = R"({"location":{"type":"cloud"},"state":{"present":null},"bytes":1,"updatedAt":-3})";
  auto p = json::from_json<MediaPlacement>(text);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(json::to_json(*p), R"({"location":{"type":"cloud"},"state":"present","bytes":1,"checksum":null,"updatedAt":-3})");
  // The same from a buffered value, where an empty object stands for the unit too.
  auto v = json::from_json<json::Value>(R"({"location":{"type":"cloud"},"state":{"present":{}},"bytes":1,"updatedAt":-3})");
  ASSERT_TRUE(v);
  auto b = json::from_value<MediaPlacement>(std::move(*v));
  ASSERT_TRUE(b) << b.error().display();
  // Both routes must give equal placements, not merely succeed.
  EXPECT_EQ(*b, *p);
}

// The lookup compares the whole location, so asking for the device alone doesn't find the entry
// that has a volume; the result is then a null pointer.
TEST(MediaPlacement, FindPlacementMatchesExactLocation) {
  std::vector<MediaPlacement> list;
  list.push_back({PlacementLocation::device(device(), volume()), PlacementState::present, 1, std::nullopt, UnixMillis{1}});
  list.push_back({PlacementLocation::cloud(), PlacementState::copying, 2, std::nullopt, UnixMillis{2}});
  EXPECT_EQ(find_placement(list, PlacementLocation::device(device())), nullptr);
  // Stops the test before the next line dereferences the result.
  ASSERT_NE(find_placement(list, PlacementLocation::cloud()), nullptr);
  EXPECT_EQ(find_placement(list, PlacementLocation::cloud())->bytes, 2u);
  ASSERT_NE(find_placement(list, PlacementLocation::device(device(), volume())), nullptr);
  // The lookup also takes an object with a placements member. The list is copied into the owner,
  // so the address check proves that the result points into the owner's own vector; such a pointer
  // lasts only as long as that element stays in place.
  struct Owner {
    std::vector<MediaPlacement> placements;
  } owner{list};
  EXPECT_EQ(find_placement(owner, PlacementLocation::cloud()), &owner.placements[1]);
}

}  // namespace
}  // namespace ovist_protocol::library
