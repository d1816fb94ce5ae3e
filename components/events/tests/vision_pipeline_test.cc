// The vision pipeline over frames the tests draw: where regions land, the three detectors,
// streaks and cooldowns, scenes, shared recognitions, emission and recogniser failures.
#include "events/vision/pipeline.h"

#include <gtest/gtest.h>

#include "vision_support.h"

namespace ovist_events::vision {
namespace {

using namespace testing;
using pack::Anchor;
namespace observed = engine::observed;

constexpr Rgb kRed{255, 0, 0};

// Keeps the order of the matches, so comparing with a list of ids also checks the order in which
// rules fired.
std::vector<std::string> fired(const FrameOutcome& outcome) {
  std::vector<std::string> ids;
  for (const auto& m : outcome.matches) ids.push_back(m.rule);
  return ids;
}

TEST(VisionPipeline, RegionsLandOnTheAnchoredArea) {
  struct Row {
    std::uint32_t w, h;
    Anchor anchor;
    std::uint32_t x, y;  // where the area starts
  };
  // A region of 1 % of the area in its top-left corner must be fully red to match.
  for (const Row& row : {Row{1920, 1080, Anchor::center_16x9, 0, 0}, Row{2560, 1080, Anchor::center_16x9, 320, 0},
                         Row{1920, 1200, Anchor::center_16x9, 0, 60}, Row{1920, 1200, Anchor::frame, 0, 0}}) {
    // A minimum coverage of 1.0 means that one pixel of another colour is enough to lose the
    // match. The 16:9 area is centred in the frame: for 2560 × 1080 it is 1920 wide and starts at
    // (2560 - 1920) / 2 = 320; for 1920 × 1200 it is 1080 high and starts at 60.
    const auto section = Section().region({0, 0, 0.01f, 0.01f}, row.anchor).rule({.id = "red", .detector = color(kRed, 1.0f)});
    auto pipeline = VisionPipeline::create(section.build(), nullptr);
    ASSERT_TRUE(pipeline);
    Canvas canvas(row.w, row.h);
    // One per cent of the area is about 19 × 11 pixels, or 19 × 12 with the frame anchor at 1200
    // lines, so a 20 × 12 rectangle covers the region.
    canvas.rect(row.x, row.y, 20, 12, kRed);
    EXPECT_EQ(fired(pipeline->run(canvas.frame(kT0))), std::vector<std::string>{"red"}) << row.w << "x" << row.h;
    // One pixel off the corner the region is no longer all red.
    auto shifted = VisionPipeline::create(section.build(), nullptr);
    Canvas off(row.w, row.h);
    off.rect(row.x + 1, row.y, 20, 12, kRed);
    // The shifted picture goes to a new pipeline. The first one already has an active rule, which
    // stays silent after firing, so an empty result from it would prove nothing.
    EXPECT_TRUE(shifted->run(off.frame(kT0)).matches.empty()) << row.w << "x" << row.h;
  }
  // Narrower than 2 pixels: never evaluated, even by a detector that always agrees.
  auto thin = VisionPipeline::create(
      Section().region({0, 0, 0.0005f, 0.5f}).rule({.id = "thin", .detector = color(kRed, 0.0f)}).build(), nullptr);
  // 0.0005 × 1920 is about one pixel.
  EXPECT_TRUE(thin->run(Canvas(1920, 1080).frame(kT0)).matches.empty());
  // A region that is too small counts as a miss, so it can end a streak like any other frame
  // without a match.
  EXPECT_EQ(thin->rule_states()[0].misses, 1u);
}

TEST(VisionPipeline, ColorCoverageAndScore) {
  struct Row {
    std::uint32_t red_pixels;  // of 100
    Rgb paint;
    std::uint8_t tolerance;
    std::optional<float> confidence;  // nothing: no match
  };
  // The minimum coverage is 0.5 and is itself enough. Tolerance applies to each channel
  // separately: 250 is 5 away from 255 and passes, while 249 is 6 away and fails the pixel
  // although the other two channels fit.
  const Row rows[] = {
      {50, kRed, 0, 0.5f},         // exactly the minimum coverage
      {75, kRed, 0, 0.75f},        // halfway between the minimum and full
      {100, kRed, 0, 1.0f},        // full coverage
      {49, kRed, 0, std::nullopt},  // just below
      {100, {250, 5, 5}, 5, 1.0f},  // each channel within the tolerance
      {100, {249, 5, 5}, 5, std::nullopt},
  };
  for (const auto& row : rows) {
    // A new pipeline for each row keeps the streak of one row from silencing the next.
    auto pipeline = VisionPipeline::create(
        Section().region({0, 0, 1, 1}).rule({.id = "c", .detector = color(kRed, 0.5f, row.tolerance)}).build(), nullptr);
    Canvas canvas(10, 10);
    // Fills the picture row by row, so k counts painted pixels and, out of 100, is also the
    // percentage.
    for (std::uint32_t k = 0; k < row.red_pixels; ++k) canvas.set(k % 10, k / 10, row.paint);
    const auto outcome = pipeline->run(canvas.frame(kT0));
    ASSERT_EQ(outcome.matches.size(), row.confidence ? 1u : 0u) << row.red_pixels;
    if (row.confidence) {
      EXPECT_NEAR(outcome.matches[0].confidence, *row.confidence, 1e-6) << row.red_pixels;
    }
  }
}

// Frames of a 10 × 10 picture whose first `n` pixels are red.
Frame coverage_frame(std::uint32_t n, engine::Instant at) {
  // n may be at most 100; larger values would address rows below the picture.
  Canvas canvas(10, 10);
  for (std::uint32_t k = 0; k < n; ++k) canvas.set(k % 10, k / 10, kRed);
  return canvas.frame(at);
}

TEST(VisionPipeline, StreaksFireOnceStampedWithTheirFirstFrame) {
  auto pipeline = VisionPipeline::create(Section()
                                             .region({0, 0, 1, 1})
                                             .rule({.id = "streak", .detector = color(kRed, 0.5f), .min_frames = 3,
                                                    .release_frames = 2})
                                             .rule({.id = "cooled", .detector = color(kRed, 0.5f), .min_frames = 3,
                                                    .release_frames = 2, .cooldown = 5s})
                                             .build(),
                                         nullptr);
  // M M – M M M: coverage 60, 90, 0, 70, 60, 80 %, frames 100 ms apart.
  const std::uint32_t coverage[] = {60, 90, 0, 70, 60, 80};
  // Firing needs three hits in a row. The miss in frame 3 sets that count back, otherwise frame 4
  // would fire as the third hit in total. It does not end the streak, because release_frames is 2.
  // The start time of frame 1 and the best score of frame 2 therefore survive until the firing in
  // frame 6.
  for (int i = 0; i < 6; ++i) {
    const auto outcome = pipeline->run(coverage_frame(coverage[i], kT0 + i * 100ms));
    if (i < 5) {
      EXPECT_TRUE(outcome.matches.empty()) << "frame " << i + 1;
      continue;
    }
    // Checked with ASSERT because the lines below index the matches.
    ASSERT_EQ(fired(outcome), (std::vector<std::string>{"streak", "cooled"}));
    EXPECT_EQ(outcome.matches[0].at, kT0) << "stamped with the first frame of the streak";
    EXPECT_NEAR(outcome.matches[0].confidence, 0.9f, 1e-6) << "the best score of the streak";
    EXPECT_EQ(outcome.matches[0].events, (std::vector<engine::ObservationKind>{observed::Kill{}}));
  }
  // Still matching: nothing more. Two misses end the streak; three new matches fire again, but
  // the cooldown of the second rule has not passed.
  EXPECT_TRUE(pipeline->run(coverage_frame(100, kT0 + 600ms)).matches.empty());
  // This miss and the next one reach release_frames = 2. That clears the streak's start and best
  // score and lets both rules fire anew.
  pipeline->run(coverage_frame(0, kT0 + 700ms));
  pipeline->run(coverage_frame(0, kT0 + 800ms));
  pipeline->run(coverage_frame(50, kT0 + 900ms));
  pipeline->run(coverage_frame(50, kT0 + 1000ms));
  const auto again = pipeline->run(coverage_frame(50, kT0 + 1100ms));
  ASSERT_EQ(fired(again), std::vector<std::string>{"streak"});
  // The new streak begins with the first hit after the release, not with the earlier firing.
  EXPECT_EQ(again.matches[0].at, kT0 + 900ms);
  // The best score starts over too: neither the 0.9 of the first streak nor the full coverage seen
  // at 600 ms carries over.
  EXPECT_NEAR(again.matches[0].confidence, 0.5f, 1e-6);
  // The cooled rule keeps its streak and fires once 5 s have passed since its last firing.
  EXPECT_TRUE(pipeline->run(coverage_frame(50, kT0 + 5400ms)).matches.empty());
  // The cooldown runs from the frame that fired, kT0 + 500 ms, and not from the stamp kT0 on the
  // match. At 5400 ms only 4.9 s have passed; counted from the stamp, the rule would already have
  // fired there. At 5500 ms the 5 s are complete.
  const auto cooled = pipeline->run(coverage_frame(50, kT0 + 5500ms));
  ASSERT_EQ(fired(cooled), std::vector<std::string>{"cooled"});
  // Waiting for the cooldown does not move the stamp: the match still carries the first frame of
  // its streak, 4.6 s earlier.
  EXPECT_EQ(cooled.matches[0].at, kT0 + 900ms);
}

TEST(VisionPipeline, TemplateRules) {
  const GrayImage picture = ramp_image(16, 12);
  GrayImage inverted = picture;
  for (auto& v : inverted.pixels) v = static_cast<std::uint8_t>(255 - v);
  // What a 1080-line template looks like in a 2160-line frame.
  const GrayImage doubled = resize_triangle(picture, 32, 24);
  struct Row {
    const char* name;
    std::uint32_t w, h;
    const GrayImage* drawn;
    std::uint32_t x, y;
    std::array<float, 4> rect;
    float threshold;
    std::optional<float> confidence;
  };
  const std::array<float, 4> hud{0.5f, 0.5f, 0.1f, 0.1f};
  // With a 1920 × 1080 frame the hud region starts at (960, 540), so the picture at (967, 545)
  // lies inside it and has to be searched for. The inverted row uses a region of exactly 16 × 12,
  // which leaves one offset with correlation -1; it is raised to 0 and so still reaches a
  // threshold of 0. In the last row the region is about 10 pixels wide, less than the template's
  // 16, and the resulting 0 stays below 0.01.
  const Row rows[] = {
      {"found", 1920, 1080, &picture, 967, 545, hud, 0.99f, 1.0f},
      {"at twice the reference height it is looked for at twice the size", 3840, 2160, &doubled, 1927, 1085, hud, 0.99f,
       1.0f},
      {"inverted scores 0, not below", 1920, 1080, &inverted, 960, 540, {0.5f, 0.5f, 16 / 1920.0f, 12 / 1080.0f}, 0.0f,
       0.0f},
      {"a template larger than its region scores 0", 1920, 1080, &picture, 967, 545, {0.5f, 0.5f, 0.005f, 0.1f}, 0.01f,
       std::nullopt},
  };
  for (const auto& row : rows) {
    auto pipeline = VisionPipeline::create(Section()
                                               .image(picture)
                                               .region(row.rect)
                                               .rule({.id = "t", .detector = pack::Detector{pack::Detector::Template{0, row.threshold}}})
                                               .build(),
                                           nullptr);
    // The grey background differs from most of the picture, so offsets beside the true one
    // correlate less.
    Canvas canvas(row.w, row.h, {100, 100, 100});
    canvas.grey(*row.drawn, row.x, row.y);
    const auto outcome = pipeline->run(canvas.frame(kT0));
    ASSERT_EQ(outcome.matches.size(), row.confidence ? 1u : 0u) << row.name;
    if (row.confidence) {
      EXPECT_NEAR(outcome.matches[0].confidence, *row.confidence, 1e-4) << row.name;
    }
  }
  // An unusable preparation never scores above 0, frame after frame.
  auto flat = VisionPipeline::create(Section()
                                         .image(GrayImage{8, 8, std::vector<std::uint8_t>(64, 100)})
                                         .region({0, 0, 1, 1})
                                         .rule({.id = "flat", .detector = pack::Detector{pack::Detector::Template{0, 0.0f}}})
                                         .build(),
                                     nullptr);
  Canvas busy(64, 36);
  // The frame is full of contrast, so a score of 0 can only be down to the template.
  busy.grey(ramp_image(64, 36), 0, 0);
  for (int i = 0; i < 2; ++i) {
    // The first frame fires because 0 reaches the threshold of 0. In the second the rule is
    // already active and stays silent, although the score is the same.
    EXPECT_EQ(fired(flat->run(busy.frame(kT0 + i * 1s))).size(), i == 0 ? 1u : 0u) << "score 0 reaches a threshold of 0";
    EXPECT_EQ(flat->rule_states()[0].best_score, 0.0f);
  }
}

pack::OcrPattern text(std::string t) { return pack::OcrPattern{pack::OcrPattern::Text{std::move(t)}}; }
// As the result is dereferenced directly, r must compile.
pack::OcrPattern regex(std::string_view r) { return pack::OcrPattern{pack::OcrPattern::Pattern{*pack::Regex::compile(r)}}; }

TEST(VisionPipeline, OcrRulesShareOneRecognitionPerKey) {
  // The scripted recogniser returns these two lines for whatever picture it gets and records the
  // pictures, so the test can count recognitions.
  auto ocr = lines_ocr({"VICTORY!", "ROUND 12"});
  const pack::EventTemplate round_end{pack::EventTemplate::RoundEnd{pack::NumberTemplate{std::string("round")}, true}};
  auto pipeline = VisionPipeline::create(Section()
                                             .region({0, 0, 0.5f, 0.5f})
                                             .rule({.id = "victory", .detector = ocr_text({text("victory")})})
                                             .rule({.id = "round", .detector = ocr_text({regex(R"(ROUND (?<round>\d+))")}),
                                                    .emit = {round_end}})
                                             .rule({.id = "bigger", .detector = ocr_text({text("victory")}, 2.5f)})
                                             .build(),
                                         ocr);
  ASSERT_TRUE(pipeline);
  // The region is half of 40 × 20, that is 20 × 10 pixels before scaling.
  const auto outcome = pipeline->run(Canvas(40, 20).frame(kT0));
  ASSERT_EQ(fired(outcome), (std::vector<std::string>{"victory", "round", "bigger"}));
  EXPECT_NEAR(outcome.matches[0].confidence, 1.0f, 0);
  // The capture "12" from the recognised line travels through the emit template and arrives as the
  // number 12.
  EXPECT_EQ(outcome.matches[1].events, (std::vector<engine::ObservationKind>{observed::RoundEnd{12, true}}));
  const auto images = ocr->images();
  // Three rules lead to two recognitions. "victory" and "round" have the same region and the same
  // preparation and share one result, while "bigger" asks for another scale.
  ASSERT_EQ(images.size(), 2u) << "the same key is read once a frame; another scale once more";
  EXPECT_EQ(images[0].width, 40u);  // 20 × 2
  EXPECT_EQ(images[1].width, 50u);  // 20 × 2.5
  pipeline->run(Canvas(40, 20).frame(kT0 + 1s));
  // All three rules are already active and cannot fire again, yet they are evaluated, so the
  // second frame costs two more recognitions.
  EXPECT_EQ(ocr->images().size(), 4u) << "texts are kept for one frame only";

  // A missing recogniser is refused when the pipeline is created, not at the first frame. The
  // other tests may pass nullptr because their sections have no OCR rule.
  EXPECT_EQ(VisionPipeline::create(Section().region({0, 0, 1, 1}).rule({.id = "o", .detector = ocr_text({text("x")})}).build(),
                                   nullptr)
                .error()
                .message(),
            "pack uses OCR rules but no text recognizer is available");
}

TEST(VisionPipeline, ScenesGateLaterRulesInTheSameFrame) {
  auto pipeline = VisionPipeline::create(Section()
                                             .region({0, 0, 1, 1})
                                             .rule({.id = "before", .detector = color(kRed, 0.5f), .scenes = {"lobby"}})
                                             .rule({.id = "lobby", .detector = color(kRed, 0.5f), .emit = {scene_event("lobby")}})
                                             .rule({.id = "after", .detector = color(kRed, 0.5f), .scenes = {"menu", "lobby"}})
                                             .rule({.id = "elsewhere", .detector = color(kRed, 0.5f), .scenes = {"Lobby"}})
                                             .build(),
                                         nullptr);
  // Rules run in the order they were added and read the scene as it is at that moment. "before"
  // runs while no scene is set. "lobby" then sets it, and "after" already sees it in the same
  // frame. "Lobby" with a capital is a different name.
  EXPECT_EQ(fired(pipeline->run(coverage_frame(100, kT0))), (std::vector<std::string>{"lobby", "after"}));
  EXPECT_EQ(pipeline->scene(), "lobby");
  // The scene lasts into the next frame and lets "before" fire at last. "lobby" and "after" still
  // match but are active, so they do not fire twice.
  EXPECT_EQ(fired(pipeline->run(coverage_frame(100, kT0 + 1s))), std::vector<std::string>{"before"});
}

TEST(VisionPipeline, UnrenderableEventsAreLeftOutAndLogged) {
  // Declared before the pipeline runs so that it captures the output, with the filter at debug
  // level because that is the level of the line expected below.
  LogLines log("ovist_events::vision=debug");
  // Color rules have no captures, so {name} can never be filled and this event fails whenever it
  // is rendered.
  const pack::EventTemplate needs_capture{pack::EventTemplate::Custom{*ovist_events::templates::check_format("{name}"), std::nullopt}};
  auto pipeline = VisionPipeline::create(Section()
                                             .region({0, 0, 1, 1})
                                             .rule({.id = "some", .detector = color(kRed, 0.5f), .emit = {needs_capture, kill_event()}})
                                             .rule({.id = "none", .detector = color(kRed, 0.5f), .emit = {needs_capture}})
                                             .build(),
                                         nullptr);
  const auto outcome = pipeline->run(coverage_frame(100, kT0));
  // "some" loses one event and keeps the other. "none" has no event left and is dropped from the
  // matches.
  ASSERT_EQ(fired(outcome), std::vector<std::string>{"some"});
  EXPECT_EQ(outcome.matches[0].events, (std::vector<engine::ObservationKind>{observed::Kill{}}));
  EXPECT_TRUE(pipeline->rule_states()[1].active) << "a rule whose every event fails has fired all the same";
  // The firing time is recorded as well, so a cooldown would start even though nothing was
  // emitted.
  EXPECT_EQ(pipeline->rule_states()[1].last_fire, kT0);
  const auto lines = log.get();
  // One line for each event that could not be rendered, one from either rule.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("DEBUG ovist_events::vision::pipeline: vision rule matched but its event could not be rendered "
                          "rule=some error=\"capture `name` is missing\""),
            std::string::npos)
      << lines[0];
}

TEST(VisionPipeline, ARecognizerFailureKeepsTheMatchesBeforeIt) {
  // Fails on every picture, which makes "reader" the point where the frame breaks off.
  auto failing = std::make_shared<ScriptedOcr>([](const GrayImage&) -> std::expected<std::vector<std::string>, OcrError> {
    return std::unexpected(OcrError{OcrError::Engine{"boom"}});
  });
  auto pipeline = VisionPipeline::create(Section()
                                             .region({0, 0, 1, 1})
                                             .rule({.id = "first", .detector = color(kRed, 0.5f)})
                                             .rule({.id = "reader", .detector = ocr_text({text("victory")})})
                                             .rule({.id = "last", .detector = color(kRed, 0.5f)})
                                             .build(),
                                         failing);
  const auto outcome = pipeline->run(coverage_frame(100, kT0));
  // The outcome can hold matches and an error at once, so callers must handle both and not discard
  // the matches when an error is set.
  EXPECT_EQ(fired(outcome), std::vector<std::string>{"first"});
  ASSERT_TRUE(outcome.error);
  // The message names the rule that was being evaluated and then the recogniser's own text.
  EXPECT_EQ(outcome.error->message(), "OCR failed in rule reader: OCR engine: boom");
  // The state of the first rule is kept as well, so its match is not reported again when later
  // frames still show the colour.
  EXPECT_TRUE(pipeline->rule_states()[0].active);
  // With 0 hits on a fully red frame, "last" cannot have been looked at: its detector would have
  // matched.
  EXPECT_EQ(pipeline->rule_states()[2].hits, 0u) << "rules after the failing one are not evaluated";
}

}  // namespace
}  // namespace ovist_events::vision
