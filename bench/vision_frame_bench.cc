// A 1080p frame through a vision section of six template rules, two colour rules and one
// Tesseract rule, as the vision source runs it at 4 frames a second. Reports the CPU time of
// one frame (every thread of the process) and the share of one core that 4 such frames a
// second take; the goal is under one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "events/vision/ocr.h"
#include "events/vision/pipeline.h"
#include "events/vision/template_image.h"
#include "vision_support.h"

namespace {

using namespace ovist_events;

// Only the difference between two readings means anything here. Time burnt by worker threads
// counts too, so the result can exceed the wall time between the readings.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Fills the image with flat 4 × 4 pixel blocks whose grey steps by 53 per block across and 97 per
// block down, wrapping at 256. The seed shifts every value by 31, so each icon differs: x 8, y 4,
// seed 1 gives 106 + 97 + 31 = 234.
vision::GrayImage pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  vision::GrayImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      g.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(((x / 4) * 53 + (y / 4) * 97 + seed * 31) % 256);
  return g;
}

struct Scene {
  std::shared_ptr<const pack::VisionSettings> settings;
  vision::Frame frame;
};

// HUD-sized regions (an eighth of the width and height of the 16:9 area) each holding a
// 48 × 48 icon somewhere, two colour bars, and the victory banner in the middle.
Scene make_scene(bool with_text) {
  pack::VisionSettings v;
  v.fps = 4;
  v.reference = {1920, 1080};
  std::vector<std::uint8_t> bgra(std::size_t{1920} * 1080 * 4, 40);
  // Writes one opaque pixel in B, G, R, A byte order. Coordinates are not checked, so callers must
  // stay inside 1920 × 1080.
  const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = bgra.data() + (std::size_t{y} * 1920 + x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  for (std::uint32_t k = 0; k < 6; ++k) {
    const float rx = 0.02f + 0.16f * static_cast<float>(k);
    v.regions.push_back(pack::Region{"icon" + std::to_string(k), {rx, 0.85f, 0.125f, 0.125f}, pack::Anchor::center_16x9, false});
    const auto icon = pattern(48, 48, k);
    v.templates.push_back(pack::TemplateImage{
        "t" + std::to_string(k), {},
        std::make_shared<const vision::templates::LoadedTemplate>(vision::templates::LoadedTemplate{icon, std::nullopt}), false});
    // The icon goes at an offset of 60, 40 from its region's corner. For k = 0 the region starts
    // at about 38, 918 and is 240 × 135 pixels, so the icon at 98, 958 lies wholly inside it.
    const auto left = static_cast<std::uint32_t>(rx * 1920) + 60, top = static_cast<std::uint32_t>(0.85f * 1080) + 40;
    for (std::uint32_t y = 0; y < 48; ++y)
      for (std::uint32_t x = 0; x < 48; ++x) {
        const std::uint8_t g = icon.pixels[y * 48 + x];
        put(left + x, top + y, g, g, g);
      }
    // Region and template are given by position in their lists, so both must have been pushed in
    // this same pass. Keep the push order: icons take regions 0 to 5, bars 6 and 7, the banner 8.
    v.rules.push_back(pack::VisionRule{.id = "icon" + std::to_string(k), .region = k,
                                       .detector = pack::Detector{pack::Detector::Template{k, 0.8f}},
                                       .emit = {pack::EventTemplate{pack::EventTemplate::Kill{}}}, .scenes = {}});
  }
  for (std::uint32_t k = 0; k < 2; ++k) {
    const float ry = 0.05f + 0.1f * static_cast<float>(k);
    v.regions.push_back(pack::Region{"bar" + std::to_string(k), {0.7f, ry, 0.25f, 0.05f}, pack::Anchor::center_16x9, false});
    // Paints the whole region in the exact colour the rule looks for: x 1344 to 1824 is 0.7 to
    // 0.95 of the width, and the first bar covers rows 54 to 107.
    for (std::uint32_t y = static_cast<std::uint32_t>(ry * 1080); y < static_cast<std::uint32_t>((ry + 0.05f) * 1080); ++y)
      for (std::uint32_t x = 1344; x < 1824; ++x) put(x, y, 200, 30, 30);
    v.rules.push_back(pack::VisionRule{.id = "bar" + std::to_string(k), .region = 6 + k,
                                       .detector = pack::Detector{pack::Detector::Color{{200, 30, 30}, 24, 0.6f}},
                                       .emit = {pack::EventTemplate{pack::EventTemplate::Death{}}}, .scenes = {}});
  }
  // If the image does not load, the banner is left unpainted and no error is raised here; the
  // match count in vision_frame is what would reveal it. A replacement image must be at most 1240
  // × 610 to stay within the frame from 680, 470.
  auto banner = ovist_events::testing::load_template(std::filesystem::path(HALVANE_EVENTS_FIXTURES) / "ocr" / "victory.png");
  if (banner)
    for (std::uint32_t y = 0; y < banner->image.height; ++y)
      for (std::uint32_t x = 0; x < banner->image.width; ++x) {
        const std::uint8_t g = banner->image.pixels[std::size_t{y} * banner->image.width + x];
        put(680 + x, 470 + y, g, g, g);
      }
  // Added even without the text rule, so both runs have the same regions and pixels and differ
  // only by that rule.
  v.regions.push_back(pack::Region{"banner", {0.3f, 0.4f, 0.4f, 0.2f}, pack::Anchor::center_16x9, false});
  if (with_text)
    v.rules.push_back(pack::VisionRule{
      .id = "victory", .region = 8,
      .detector = pack::Detector{pack::Detector::Ocr{{pack::OcrPattern{pack::OcrPattern::Text{"victory"}}}, 0.8f, 1.0f, false, std::nullopt}},
      .emit = {pack::EventTemplate{pack::EventTemplate::Scene{"won"}}}, .scenes = {}});
  return Scene{std::make_shared<const pack::VisionSettings>(std::move(v)),
               vision::Frame{{}, std::make_shared<const std::vector<std::uint8_t>>(std::move(bgra)), 1920, 1080}};
}

void vision_frame(benchmark::State& state) {
  auto engine = ocr::create_engine(std::vector<std::string>{"en-US"});
  if (!engine) {
    state.SkipWithError(engine.error().message().c_str());
    return;
  }
  const bool with_text = state.range(0) != 0;
  auto scene = make_scene(with_text);
  auto pipeline = vision::VisionPipeline::create(scene.settings, *engine);
  if (!pipeline) {
    state.SkipWithError(pipeline.error().message().c_str());
    return;
  }
  // The first frame prepares the templates and fires every rule.
  auto first = pipeline->run(scene.frame);
  // Six icons and two bars, plus the banner when text is on. A mismatch ends the run, so a scene
  // that fails to match is never timed as if it were a full one.
  const std::size_t rules = with_text ? 9 : 8;
  if (first.matches.size() != rules) {
    state.SkipWithError(("expected every rule to fire, got " + std::to_string(first.matches.size())).c_str());
    return;
  }
  // Read after the first frame, so one-time preparation stays out of the average.
  const double cpu_start = process_cpu_seconds();
  std::int64_t frames = 0;
  for (auto _ : state) {
    // Steps the capture time by a quarter second, matching the 4 frames a second in the settings,
    // while the pixels stay the same.
    scene.frame.captured_at += std::chrono::milliseconds(250);
    auto outcome = pipeline->run(scene.frame);
    benchmark::DoNotOptimize(outcome);
    ++frames;
  }
  const double cpu_per_frame = (process_cpu_seconds() - cpu_start) / static_cast<double>(frames);
  state.counters["cpu_ms_per_frame"] = cpu_per_frame * 1e3;
  // CPU seconds per frame times four frames a second: 50 ms a frame gives 0.2 of a core.
  state.counters["core_share_at_4fps"] = cpu_per_frame * 4;
}
// Argument 1: the whole section; 0: without the text rule, to show what recognition costs.
BENCHMARK(vision_frame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
