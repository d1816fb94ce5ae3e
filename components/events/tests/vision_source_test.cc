// The vision source on the runtime: pacing by capture time, what it sends, how it ends, and
// Tesseract reading a banner drawn into a frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "events/sources/event_source.h"
#include "events/sources/vision/frame_provider.h"
#include "events/sources/vision/worker.h"
#include "events/vision/template_image.h"
#include "runtime/cancellation.h"
#include "runtime/runtime.h"
#include "frame_queue.h"
#include "vision_support.h"

namespace ovist_events::sources {
namespace {

using namespace testing;
namespace observed = engine::observed;
namespace rt = ovist_runtime;

// Runs vision sources to their end on a real runtime and checks what they send and how they
// finish. A test fills a FrameQueue with Canvas frames, source_of joins that queue to a pipeline
// built from a Section, and run_source returns the final result beside the observations. Capture
// times are set by hand from kT0, so pacing and streaks do not depend on the wall clock. Closing
// the queue lets a source finish with success once its frames are used up; where a test leaves it
// open, an error or a cancellation must end the run.
constexpr Rgb kRed{255, 0, 0};

// Both parts can be filled at once: a source that fails on a later rule has already sent the
// observations of an earlier one.
struct Received {
  SourceResult result;
  std::vector<engine::Observation> observations;
};

// Runs the source to its end on a real runtime and collects what reached the queue; `during`
// runs on the test thread while the source runs.
Received run_source(VisionSource& source, std::function<void(rt::CancellationSource&)> during = {},
                    bool engine_gone = false) {
  // Declared first and so destroyed last, after the channel's receiver, the cancellation source
  // and the task handle.
  rt::Runtime runtime(rt::RuntimeOptions{2, 2});
  auto [tx, rx] = rt::mpsc::unbounded_channel<engine::Observation>();
  // Closed before the source is spawned, so even its first send meets a closed channel.
  if (engine_gone) rx.close();
  rt::CancellationSource cancel;
  engine::ObservationSender sender(std::move(tx), GameEventSource::vision);
  auto handle = runtime.spawn(source.run(std::move(sender), cancel.token()));
  // Runs to its end before the join below starts waiting. A callback that has to stop the source
  // must cancel before it returns, or the join would wait on.
  if (during) during(cancel);
  // The task uses `source` by reference, so it has to finish before this function returns. The
  // join also has to precede the drain, because try_recv takes only what is already queued.
  auto joined = runtime.block_on(handle.join());
  // A failed join is turned into a SourceTask error with the text "join". The "worker broke"
  // message expected in HowItEnds therefore arrives through the source's own result and not
  // through this fallback.
  Received out{joined ? std::move(*joined) : SourceResult{std::unexpected(events::Error{events::Error::SourceTask{"join"}})}, {}};
  while (auto o = rx.try_recv()) out.observations.push_back(std::move(*o));
  return out;
}

// The section is copied by build(), so one Section can serve several sources. The recogniser may
// stay null when the rules only look at colour.
VisionSource source_of(const Section& section, std::shared_ptr<FrameProvider> frames,
                       std::shared_ptr<ocr::TextRecognizer> ocr = nullptr) {
  auto pipeline = vision::VisionPipeline::create(section.build(), std::move(ocr));
  EXPECT_TRUE(pipeline);
  return VisionSource(std::move(*pipeline), std::move(frames));
}

TEST(VisionSource, FramesArePacedByTheirCaptureTimes) {
  // One second divided by the rate, plus one nanosecond: 1'000'000'000 / 20 + 1. A frame exactly
  // 50 ms after the last processed one is thus still too early.
  EXPECT_EQ(vision_worker::frame_interval(20).count(), 50'000'001);
  EXPECT_EQ(vision_worker::frame_interval(10).count(), 100'000'001);
  // The recogniser sees each processed frame's grey level, which tells the frame's number.
  auto ocr = std::make_shared<ScriptedOcr>([](const vision::GrayImage&) { return std::vector<std::string>{}; });
  // Room for more than the eight frames pushed, so the queue drops none and every gap in the
  // result comes from pacing.
  auto queue = std::make_shared<FrameQueue>(16);
  for (std::uint8_t i = 0; i < 8; ++i)
    queue->push(Canvas(32, 18, {static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i * 10),
                                static_cast<std::uint8_t>(i * 10)})
                    .frame(kT0 + i * 25ms));
  queue->close();
  // The empty pattern list is enough here: the rule is only there to have the recogniser called
  // for each processed frame.
  auto source = source_of(Section().fps(20).region({0, 0, 1, 1}).rule({.id = "o", .detector = ocr_text({}, 1.0f)}), queue, ocr);
  const auto got = run_source(source);
  ASSERT_TRUE(got.result) << got.result.error().message();
  std::vector<int> processed;
  for (const auto& image : ocr->images()) processed.push_back(image.pixels[0] / 10);
  // The interval counts from the last processed frame. After 0 ms, 25 and 50 are too early and 75
  // passes; then 100 and 125 (again exactly 50 later) are too early and 150 passes; 175 is too
  // early. A fixed grid of due times would have taken frame 5 instead of 6.
  EXPECT_EQ(processed, (std::vector<int>{0, 3, 6})) << "0, 75 and 150 ms: 50 ms is one nanosecond short";
}

TEST(VisionSource, SendsEveryEventOfAMatchWithItsStreakTimeAndConfidence) {
  auto queue = std::make_shared<FrameQueue>(16);
  Canvas half(10, 10);
  // Five of ten rows are red, a coverage of exactly 0.5. It has to count as a match at
  // min_coverage 0.5, or the two frames could not complete the streak of two.
  half.rect(0, 0, 10, 5, kRed);
  Canvas full(10, 10, kRed);
  queue->push(half.frame(kT0));
  queue->push(full.frame(kT0 + 1s));
  queue->close();
  auto source = source_of(Section().region({0, 0, 1, 1}).rule({.id = "two",
                                                                .detector = color(kRed, 0.5f),
                                                                .emit = {kill_event(), scene_event("lobby")},
                                                                .min_frames = 2}),
                          queue);
  const auto got = run_source(source);
  ASSERT_TRUE(got.result) << got.result.error().message();
  ASSERT_EQ(got.observations.size(), 2u);
  for (const auto& o : got.observations) {
    // The time is that of the streak's first frame, although the events are sent only after the
    // second, one second later.
    EXPECT_EQ(o.at, kT0);
    // The confidence fits the full second frame, not the first one's coverage of 0.5 or a mean of
    // 0.75.
    EXPECT_NEAR(o.confidence, 1.0f, 1e-6);
    EXPECT_EQ(o.source, GameEventSource::vision);
  }
  // Observations arrive in the order of the rule's `emit` list.
  EXPECT_TRUE(std::holds_alternative<observed::Kill>(got.observations[0].kind));
  EXPECT_EQ(std::get<observed::Scene>(got.observations[1].kind).name, "lobby");
}

TEST(VisionSource, HowItEnds) {
  const auto section = Section().region({0, 0, 1, 1}).rule({.id = "red", .detector = color(kRed, 0.5f)});
  {
    // A buffer one byte short.
    auto queue = std::make_shared<FrameQueue>();
    // 1920 * 1080 * 4 is 8'294'400 bytes, so this buffer has the 8'294'399 named in the message.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(1920 * 1080 * 4 - 1);
    queue->push(vision::Frame{kT0, pixels, 1920, 1080});
    auto source = source_of(section, queue);
    const auto got = run_source(source);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message(), "frame provider: frame buffer of 8294399 bytes does not match 1920x1080 BGRA");
  }
  {
    // No frame ever comes: cancellation ends it with success.
    auto queue = std::make_shared<FrameQueue>();
    auto source = source_of(section, queue);
    const auto got = run_source(source, [](rt::CancellationSource& cancel) {
      // Leaves the source time to start and wait on the empty, open queue before the cancellation
      // reaches it.
      std::this_thread::sleep_for(150ms);
      cancel.cancel();
    });
    EXPECT_TRUE(got.result);
    EXPECT_TRUE(got.observations.empty());
  }
  {
    // The engine has stopped receiving.
    auto queue = std::make_shared<FrameQueue>();
    queue->push(Canvas(10, 10, kRed).frame(kT0));
    // The frames end normally here, yet the failed send must still decide the result.
    queue->close();
    auto source = source_of(section, queue);
    const auto got = run_source(source, {}, true);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message(), "event engine is no longer receiving observations");
  }
  {
    // A recogniser failure: the match of the rule before it is sent, then the source ends.
    auto failing = std::make_shared<ScriptedOcr>([](const vision::GrayImage&) -> std::expected<std::vector<std::string>, OcrError> {
      return std::unexpected(OcrError{OcrError::Engine{"boom"}});
    });
    auto queue = std::make_shared<FrameQueue>();
    queue->push(Canvas(10, 10, kRed).frame(kT0));
    queue->push(Canvas(10, 10, kRed).frame(kT0 + 1s));
    // Copies the shared section first, since rule() changes the object it is called on. The colour
    // rule keeps its place before the reader.
    auto source = source_of(Section(section).rule({.id = "reader", .detector = ocr_text({})}), queue, failing);
    const auto got = run_source(source);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message(), "vision: OCR failed in rule reader: OCR engine: boom");
    ASSERT_EQ(got.observations.size(), 1u);
    EXPECT_EQ(got.observations[0].at, kT0);
  }
  {
    // A worker that throws.
    auto throwing = std::make_shared<ScriptedOcr>([](const vision::GrayImage&) -> std::expected<std::vector<std::string>, OcrError> {
      // The lambda needs its written return type: with nothing but a throw it would be deduced as
      // void and not fit ScriptedOcr's Answer.
      throw std::runtime_error("worker broke");
    });
    auto queue = std::make_shared<FrameQueue>();
    queue->push(Canvas(10, 10).frame(kT0));
    auto source = source_of(Section().region({0, 0, 1, 1}).rule({.id = "reader", .detector = ocr_text({})}), queue, throwing);
    const auto got = run_source(source);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message(), "source task failed: worker broke");
  }
}

TEST(FrameQueue, KeepsTheLatestFramesAndEndsAfterThem) {
  FrameQueue queue(2);
  for (int i = 0; i < 3; ++i) queue.push(Canvas(2, 2).frame(kT0 + i * 1s));
  queue.close();
  queue.push(Canvas(2, 2).frame(kT0 + 9s));  // after the end: ignored
  // Only the overflow counts: the third push displaced the frame at kT0, while the push after
  // close() added nothing to the number.
  EXPECT_EQ(queue.dropped(), 1u);
  for (int i = 1; i < 3; ++i) {
    auto next = queue.next_frame(0ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<vision::Frame>(*next).captured_at, kT0 + i * 1s);
  }
  // The end is reported only after the two kept frames have been handed out.
  EXPECT_TRUE(std::holds_alternative<FramesEnded>(*queue.next_frame(0ms)));
  FrameQueue empty;
  // An empty queue that is still open answers NoFrameYet once the wait is over, which keeps it
  // apart from a closed one.
  EXPECT_TRUE(std::holds_alternative<NoFrameYet>(*empty.next_frame(1ms)));
  // Zero bytes do equal 0 * 0 * 4, so comparing sizes alone would accept this frame; empty
  // dimensions must be refused as well.
  empty.push(vision::Frame{kT0, std::make_shared<std::vector<std::uint8_t>>(), 0, 0});
  EXPECT_EQ(empty.next_frame(0ms).error(), "frame buffer of 0 bytes does not match 0x0 BGRA");
}

TEST(VisionSource, TesseractReadsABannerInAFrame) {
  auto engine = ocr::create_engine(std::vector<std::string>{"en-US"});
  ASSERT_TRUE(engine) << engine.error().message();
  auto banner = testing::load_template(std::filesystem::path(HALVANE_EVENTS_FIXTURES) / "ocr" / "victory.png");
  ASSERT_TRUE(banner) << banner.error();
  Canvas canvas(1920, 1080, {30, 40, 60});
  // The region below covers x 576 to 1344 and y 432 to 648 (0.3 * 1920, 0.4 * 1080, 768 x 216), so
  // the banner's corner lies 104 pixels right of and 38 below the region's. Moving the banner or
  // the region can cut the word off.
  canvas.grey(banner->image, 680, 470);
  auto queue = std::make_shared<FrameQueue>();
  queue->push(canvas.frame(kT0));
  queue->close();
  const pack::OcrPattern victory{pack::OcrPattern::Text{"victory"}};
  auto source = source_of(Section()
                              .region({0.3f, 0.4f, 0.4f, 0.2f}, pack::Anchor::center_16x9)
                              .rule({.id = "victory", .detector = ocr_text({victory}, 1.0f), .emit = {scene_event("won")}}),
                          queue, *engine);
  const auto got = run_source(source);
  ASSERT_TRUE(got.result) << got.result.error().message();
  ASSERT_EQ(got.observations.size(), 1u);
  EXPECT_EQ(std::get<observed::Scene>(got.observations[0].kind).name, "won");
  EXPECT_NEAR(got.observations[0].confidence, 1.0f, 1e-6);
}

}  // namespace
}  // namespace ovist_events::sources
