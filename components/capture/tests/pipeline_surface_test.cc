// The video sources: the choice between X and the screen cast portal for each source on each
// kind of session, and the element each source records with.
#include "capture/pipeline/surface.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace ovist_capture::pipeline {
namespace {

using session::Monitor;
using session::PrimaryMonitor;
using session::Window;

TEST(SourceChoice, MonitorsOfAWaylandSessionGoThroughThePortalAndWindowsThroughX) {
  using enum VideoSourceKind;
  struct Case {
    const char* what;
    session::CaptureSource source;
    bool wayland;
    bool x_display;
    bool portal_answers;
    VideoSourceKind chosen;
    bool asked;  // whether the portal was looked for
  };
  const Case cases[] = {
      {"Wayland with Xwayland: the desktop", PrimaryMonitor{}, true, true, false, screen_cast, false},
      {"Wayland with Xwayland: a monitor by name", Monitor{"XWAYLAND0"}, true, true, false, screen_cast, false},
      {"Wayland without X: the desktop", PrimaryMonitor{}, true, false, false, screen_cast, false},
      {"Wayland: a game's X window on Xwayland", Window{"4194313"}, true, true, true, x_window, false},
      {"X11: the desktop", PrimaryMonitor{}, false, true, true, x_monitor, false},
      {"X11: a monitor", Monitor{"DP-1"}, false, true, true, x_monitor, false},
      {"X11: a window", Window{"77"}, false, true, true, x_window, false},
      {"no X, a portal answers", PrimaryMonitor{}, false, false, true, screen_cast, true},
      {"no X, no portal", PrimaryMonitor{}, false, false, false, x_monitor, true},
      {"no X: a monitor by name cannot be picked in a portal", Monitor{"DP-1"}, false, false, true, x_monitor, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    const auto choice = choose_source(c.source, c.wayland, c.x_display, [&] {
      asked = true;
      return c.portal_answers;
    });
    EXPECT_EQ(choice.source, c.chosen);
    EXPECT_EQ(asked, c.asked);
    EXPECT_STRNE(choice.reason, "");
  }
}

struct ElementCase {
  const char* what;
  VideoSource source;
  SourceWishes wishes;
  const char* description;
};

const ElementCase kElementCases[] = {
    {"a window, the pointer drawn", XWindow{77, 640, 480}, {30, true},
     "ximagesrc xid=77 use-damage=false show-pointer=true"},
    {"a game's window on Xwayland, no pointer", XWindow{4194313, 1920, 1080}, {60, false},
     "ximagesrc xid=4194313 use-damage=false show-pointer=false"},
    {"the first monitor", XMonitor{301, 0, 0, 1280, 720}, {30, true},
     "ximagesrc startx=0 starty=0 endx=1279 endy=719 use-damage=false show-pointer=true"},
    {"a monitor beside it: its rectangle, inclusive", XMonitor{302, 1280, 0, 1920, 1080}, {30, false},
     "ximagesrc startx=1280 starty=0 endx=3199 endy=1079 use-damage=false show-pointer=false"},
    // The last frame is sent again once a frame period passed without a new one.
    {"the portal's stream at 30 fps", ScreenCast{nullptr, 9, 57, 640, 480}, {30, true},
     "pipewiresrc fd=9 path=57 keepalive-time=33"},
    // The portal draws the pointer as it was asked when the cast opened.
    {"the portal's stream at 240 fps, without the pointer", ScreenCast{nullptr, 9, 57, 640, 480}, {240, false},
     "pipewiresrc fd=9 path=57 keepalive-time=4"},
};

TEST(VideoSource, EachSourceRecordsThroughTheElementItsDescriptionNames) {
  for (const auto& c : kElementCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(source_element(c.source, c.wishes).description(), c.description);
  }
}

// The element made carries every property as its description gives it (each text read back in
// the property's own type).
TEST(VideoSource, TheElementMadeHoldsItsDescription) {
  gst_init(nullptr, nullptr);
  for (const auto& c : kElementCases) {
    SCOPED_TRACE(c.what);
    const auto described = source_element(c.source, c.wishes);
    auto made = make_source_element(c.source, c.wishes);
    ASSERT_TRUE(made) << made.error().display();
    GstElement* element = GST_ELEMENT(gst_object_ref_sink(*made));
    GstElementFactory* factory = gst_element_get_factory(element);
    EXPECT_STREQ(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), described.factory.c_str());
    for (const auto& [name, text] : described.properties) {
      GValue value = G_VALUE_INIT;
      g_object_get_property(G_OBJECT(element), name.c_str(), &value);
      gchar* read = gst_value_serialize(&value);
      EXPECT_STREQ(read, text.c_str()) << name;
      g_free(read);
      g_value_unset(&value);
    }
    gst_object_unref(element);
  }
}

}  // namespace
}  // namespace ovist_capture::pipeline
