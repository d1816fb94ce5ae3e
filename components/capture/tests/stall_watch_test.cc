// The stall watch over a live source that sends what the test pushes: a source that never sent
// anything is given its first-buffer limit, one that sent and fell silent the shorter stall limit.
#include "capture/audio/stall_watch.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ovist_capture::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLater = "silent after sending";
constexpr const char* kFirst = "never sent";

struct Watched {
  GstElement* pipeline = nullptr;
  GstElement* src = nullptr;

  Watched(std::chrono::milliseconds limit, FirstBuffer first) {
    gst_init(nullptr, nullptr);
    pipeline = gst_parse_launch("appsrc name=src is-live=true format=time ! fakesink sync=false", nullptr);
    src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    watch_for_stall(src, limit, 50ms, kLater, first);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~Watched() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
  }

  void push() {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
  }

  // The text of the first error on the bus within `limit`, and when it came; empty if none.
  std::pair<std::string, Clock::time_point> error_within(std::chrono::milliseconds limit) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(std::chrono::nanoseconds(limit).count()), GST_MESSAGE_ERROR);
    const auto at = Clock::now();
    gst_object_unref(bus);
    if (!m) return {"", at};
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    std::string text = error ? error->message : "";
    g_clear_error(&error);
    gst_message_unref(m);
    return {text, at};
  }
};

TEST(StallWatch, TheFirstBufferHasItsOwnLimitAndText) {
  const auto started = Clock::now();
  Watched w(300ms, {1500ms, kFirst});
  const auto [text, at] = w.error_within(5s);
  EXPECT_EQ(text, kFirst);
  // Not at the stall limit: only once the first-buffer limit has passed.
  EXPECT_GE(at - started, 1500ms);
}

TEST(StallWatch, ASourceThatSentIsJudgedByTheStallLimit) {
  Watched w(300ms, {10s, kFirst});
  w.push();
  const auto pushed = Clock::now();
  const auto [text, at] = w.error_within(5s);
  EXPECT_EQ(text, kLater);
  EXPECT_GE(at - pushed, 300ms);
  EXPECT_LT(at - pushed, 5s);
}

TEST(StallWatch, WithoutAFirstLimitTheFirstBufferIsGivenTheStallLimit) {
  const auto started = Clock::now();
  Watched w(300ms, {});
  const auto [text, at] = w.error_within(5s);
  EXPECT_EQ(text, kLater);
  EXPECT_GE(at - started, 300ms);
}

}  // namespace
}  // namespace ovist_capture::audio
