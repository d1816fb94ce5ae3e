// The pipeline runner over real test pipelines.
#include "engine/transcode/pipeline.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovist_engine::transcode {
namespace {

// gst_parse_launch can set an error and still return an element, so the error is freed whatever
// came back. A null result is left to the caller.
GstElement* parse(const char* description) {
  EXPECT_TRUE(init());
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(description, &error);
  if (error) g_error_free(error);
  return p;
}

// Owns the parsed element. GStreamer wants an element in the NULL state before its last reference
// goes, and the first test checks that a finished run leaves it there.
struct Pipeline {
  GstElement* p;
  explicit Pipeline(const char* d) : p(parse(d)) {}
  ~Pipeline() {
    if (p) gst_object_unref(p);
  }
};

TEST(Pipeline, EndOfStreamBeforeAnyQueryReportsOnlyOne) {
  Pipeline p("videotestsrc num-buffers=1 ! fakesink");
  std::vector<float> progress;
  ASSERT_TRUE(run_pipeline(p.p, std::nullopt, [&](float f) { progress.push_back(f); }, nullptr));
  EXPECT_EQ(progress, std::vector<float>{1.0f});
  GstState state;
  gst_element_get_state(p.p, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);

  Pipeline longer("videotestsrc num-buffers=60 ! video/x-raw,framerate=30/1 ! fakesink sync=true");
  // sync=true holds the 60 frames to the clock, about 2 s, which gives the runner time to report
  // progress on the way.
  progress.clear();
  ASSERT_TRUE(run_pipeline(longer.p, std::chrono::seconds(2), [&](float f) { progress.push_back(f); }, nullptr));
  ASSERT_GT(progress.size(), 2u);
  // Reports on the way are capped at 0.999, so 1.0 can stand for the end of the stream.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 0.999f);
  EXPECT_EQ(progress.back(), 1.0f);
}

TEST(Pipeline, LimitsCancelAndErrors) {
  {
    // A live source that never ends, held by a short limit.
    Pipeline p("videotestsrc is-live=true ! fakesink");
    auto r = run_pipeline(p.p, std::nullopt, nullptr, nullptr, RunLimits{std::chrono::milliseconds(300), {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "pipeline did not finish within 300ms");
    EXPECT_EQ(EngineError{Timeout{std::chrono::seconds(10)}}.display(), "pipeline did not finish within 10s");
  }
  {
    // A stalled pipeline: its position stands still.
    Pipeline p("videotestsrc is-live=true pattern=black ! valve drop=true ! fakesink async=false");
    // The valve drops the buffers, so the sink sees none. With async=false the sink does not wait
    // for a first buffer before it plays, and the second limit, on standing still, ends the run.
    auto r = run_pipeline(p.p, std::nullopt, nullptr, nullptr, RunLimits{{}, std::chrono::milliseconds(400)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "pipeline did not finish within 400ms");
  }
  {
    Pipeline p("videotestsrc is-live=true ! fakesink");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point set_at;
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    auto r = run_pipeline(p.p, std::nullopt, nullptr, cancel);
    // Taken before the join, so that the thread's end is not counted. The join then makes it sound
    // to read `set_at`, which the thread wrote.
    const auto ended = std::chrono::steady_clock::now();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "cancelled");
    EXPECT_LT(ended - set_at, std::chrono::milliseconds(400));
  }
  {
    // No converter stands between I420 and RGB, so the two caps cannot agree and the pipeline
    // posts an error.
    Pipeline p("videotestsrc num-buffers=5 ! video/x-raw,format=I420 ! capsfilter name=pick caps=video/x-raw,format=RGB ! fakesink");
    auto r = run_pipeline(p.p, std::nullopt, nullptr, nullptr);
    ASSERT_FALSE(r);
    // The qualified name is the error type; a bare Pipeline here would be the struct above.
    ASSERT_TRUE(r.error().is<transcode::Pipeline>());
    const auto& e = std::get<transcode::Pipeline>(r.error().value);
    // Compared by its start, since GStreamer numbers unnamed pipelines as it makes them.
    EXPECT_EQ(e.element.rfind("/GstPipeline:pipeline", 0), 0u) << e.element;
    EXPECT_EQ(r.error().display(), e.element + ": " + e.message);
  }
  auto missing = element("no-such-element");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "GStreamer element no-such-element is not installed");
}

}  // namespace
}  // namespace ovist_engine::transcode
