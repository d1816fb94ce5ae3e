// The trial grab on a real X server: a chord another client holds is taken, ours never are.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "input/live_shortcuts.h"
#include "input/matcher.h"
#include "protocol/json.h"
#include "support/x_session.h"

namespace ovist_input {
namespace {

using KM = KeyModifier;

TEST(Probe, AChordAnotherClientGrabbedIsTakenAndPunctuationIsNotTried) {
  testing::XSession other;
  ASSERT_TRUE(other.ok());
  auto* err = xcb_request_check(other.connection(),
                                xcb_grab_key_checked(other.connection(), 1, other.root(),
                                                     XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, KEY_F5 + 8,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(err, nullptr);
  LivePlaces places;
  places.proc = "/proc";
  LiveShortcutSystem live(places);
  const std::uint8_t ctrl_shift = modifier_bit(KM::ctrl) | modifier_bit(KM::shift);
  auto taken = live.probe_hotkey_free(Chord{ctrl_shift, KeyCode::function(5)});
  ASSERT_TRUE(taken);
  EXPECT_EQ(ovist_protocol::json::to_json(*taken), R"({"type":"unavailable","detail":"Taken by another app"})");
  EXPECT_FALSE(live.probe_hotkey_free(Chord{modifier_bit(KM::shift), KeyCode::named(NamedKey::Period)}));
  // A free chord is released again at once: the other client can take it afterwards.
  EXPECT_FALSE(live.probe_hotkey_free(Chord{ctrl_shift, KeyCode::function(6)}));
  err = xcb_request_check(other.connection(),
                          xcb_grab_key_checked(other.connection(), 1, other.root(),
                                               XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, KEY_F6 + 8,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  EXPECT_EQ(err, nullptr);
  std::free(err);
}

}  // namespace
}  // namespace ovist_input
