/*
 * Checks how PcSettingsMirror is read from JSON: which members may be absent, and the exact fault
 * text when a read fails. Both tests produce their settings member by writing a default
 * PcSettings, so they rely on that writer and its reader agreeing.
 */
#include "protocol/settings/pc_settings_mirror.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::settings {
namespace {

using ovist_protocol::testing::fault_of;

const std::string kD = "0190c2a4-7e7b-7c3e-9a41-000000000003";

TEST(PcSettingsMirror, OptionalMembers) {
  // Only `deviceId` is required; `online` is an unknown member and is skipped together with its
  // nested array.
  auto only_id = json::from_json<PcSettingsMirror>(R"({"deviceId":")" + kD + R"(","online":{"since":[1]}})");
  ASSERT_TRUE(only_id) << only_id.error().display();
  EXPECT_EQ(only_id->device_id, DeviceId::parse(kD).value());
  EXPECT_FALSE(only_id->settings || only_id->reported_at || only_id->pending || only_id->pending_since);

  const std::string settings = json::to_json(PcSettings{});
  // An explicit null reads the same as an absent member, and `deviceId` may come last.
  auto with = json::from_json<PcSettingsMirror>(R"({"pending":null,"settings":)" + settings + R"(,"reportedAt":5,"deviceId":")" +
                                                kD + R"("})");
  ASSERT_TRUE(with) << with.error().display();
  ASSERT_TRUE(with->settings);
  EXPECT_EQ(*with->settings, PcSettings{});
  EXPECT_FALSE(with->pending);
  EXPECT_EQ(with->reported_at, UnixMillis{5});
}

TEST(PcSettingsMirror, ReadingFaults) {
  const std::string settings = json::to_json(PcSettings{});
  EXPECT_EQ(fault_of<PcSettingsMirror>(R"({"settings":)" + settings + "}"), "missing field `deviceId`");
  EXPECT_EQ(fault_of<PcSettingsMirror>(R"({"deviceId":")" + kD + R"(","reportedAt":1.5})"), "invalid type: floating point `1.5`, expected i64");
  // The second value is null, yet it still counts as a duplicate: what matters is that the name
  // was seen before.
  EXPECT_EQ(fault_of<PcSettingsMirror>(R"({"deviceId":")" + kD + R"(","settings":)" + settings + R"(,"settings":null})"),
            "duplicate field `settings`");
  // Compares just the 13 characters of `invalid type:`, leaving the rest of the wording open.
  EXPECT_EQ(fault_of<PcSettingsMirror>(R"({"deviceId":")" + kD + R"(","pending":{"capture":1}})").substr(0, 13), "invalid type:");
  EXPECT_EQ(fault_of<PcSettingsMirror>("[]"), "invalid length 0, expected struct PcSettingsMirror with 5 elements");
}

}  // namespace
}  // namespace ovist_protocol::settings
