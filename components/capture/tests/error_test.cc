/*
 * Pins the exact wording of capture errors and the way engine errors turn into them. Each error
 * kind converts to a CaptureError, whose display text is compared in full while its debug text is
 * only searched for field names. Engine errors pass through error::from_engine, which keeps some
 * kinds and wraps others, so the last test checks both the resulting kind and its text.
 */
#include "capture/error.h"

#include <gtest/gtest.h>

namespace ovist_capture {
namespace {

TEST(CaptureError, TextsOfEveryVariant) {
  struct Case {
    CaptureError error;
    const char* text;
  };
  // Details are inserted unchanged after a fixed prefix. A pipeline error has no prefix of its
  // own, so an empty element leaves the text starting with the colon.
  const Case cases[] = {
      {UnsupportedPlatform{}, "capture is only supported on Windows"},
      {Init{"no plugins"}, "GStreamer is unavailable: no plugins"},
      {MissingElement{"x264enc"}, "GStreamer element x264enc is not installed"},
      {NoEncoder{}, "no working video encoder"},
      {MonitorNotFound{"primary"}, "monitor primary is not connected"},
      {WindowNotFound{"-5"}, "window -5 no longer exists"},
      {StoreNotLocal{}, "the segment store is not on the local filesystem"},
      {InvalidConfig{"241 fps is out of range"}, "invalid capture configuration: 241 fps is out of range"},
      {Build{"no video frame encoded within 10s"}, "building the capture pipeline: no video frame encoded within 10s"},
      {ProcessAudio{"no server"}, "capturing process audio: no server"},
      {Pipeline{"", "boom", std::nullopt}, ": boom"},
      {Ended{}, "the capture session already ended"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << c.error.debug();
}

TEST(CaptureError, PipelineDebugNamesItsFields) {
  const CaptureError e = Pipeline{"/GstPipeline:ovist-capture/GstXImageSrc:src", "gone", std::string("detail")};
  // The display text joins element and message only; the extra detail is left to the debug form.
  EXPECT_EQ(e.display(), "/GstPipeline:ovist-capture/GstXImageSrc:src: gone");
  const auto debug = e.debug();
  for (const char* field : {"element:", "message:", "debug:"}) EXPECT_NE(debug.find(field), std::string::npos) << debug;
}

TEST(CaptureError, EngineErrorsKeepFrameworkAndElementKinds) {
  namespace t = ovist_engine::transcode;
  EXPECT_EQ(error::from_engine(t::EngineError{t::Init{"no registry"}}).display(), "GStreamer is unavailable: no registry");
  EXPECT_TRUE(error::from_engine(t::EngineError{t::MissingElement{"mp4mux"}}).is<MissingElement>());
  // An engine build failure keeps its own text inside the capture one, which is why two prefixes
  // appear before "x".
  const auto other = error::from_engine(t::EngineError{t::Build{"x"}});
  ASSERT_TRUE(other.is<Build>());
  EXPECT_EQ(other.display(), "building the capture pipeline: building the pipeline: x");
}

}  // namespace
}  // namespace ovist_capture
