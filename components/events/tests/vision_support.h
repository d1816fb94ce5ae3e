// What the vision tests draw and build: BGRA canvases that become frames, vision sections made in
// code, a recogniser that answers from a script, and captured log lines.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/pack/vision_settings.h"
#include "events/vision/ocr.h"
#include "events/vision/pipeline.h"
#include "events/vision/template_image.h"
#include "runtime/log.h"

namespace ovist_events::testing {

using namespace std::chrono_literals;

// Opens and decodes the PNG file at `path` as a template picture.
inline std::expected<vision::templates::LoadedTemplate, std::string> load_template(const std::filesystem::path& path) {
  // The deleter closes the file on every return path and is not called when fopen gave null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  // errno is turned into text at once, before another library call can change it.
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  auto decoded = vision::templates::decode_png(file.get());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return vision::templates::from_rgba(*decoded);
}

// One hour past the clock's epoch, so a time left at its default never equals it.
inline const engine::Instant kT0 = engine::Instant{} + std::chrono::hours(1);

struct Rgb {
  std::uint8_t r, g, b;
};

// Holds tightly packed BGRA rows of w_ * 4 bytes. The drawing methods return the canvas so that
// calls can be chained.
class Canvas {
 public:
  // The size is widened before multiplying, so w * h is not computed in 32 bits. Filling through
  // rect also sets each alpha byte to 255; the fresh buffer holds zeros.
  Canvas(std::uint32_t w, std::uint32_t h, Rgb fill = {0, 0, 0}) : w_(w), h_(h), px_(std::size_t{w} * h * 4) {
    rect(0, 0, w, h, fill);
  }
  // Cut off at the right and bottom edges: on a canvas 10 wide, x = 8 with w = 5 paints columns 8
  // and 9 only.
  Canvas& rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Rgb c) {
    for (std::uint32_t j = y; j < y + h && j < h_; ++j)
      for (std::uint32_t i = x; i < x + w && i < w_; ++i) set(i, j, c);
    return *this;
  }
  // The caller keeps x and y inside the canvas, as rect does by clipping. On a canvas 10 wide,
  // pixel (1, 2) starts at byte (2 * 10 + 1) * 4 = 84.
  Canvas& set(std::uint32_t x, std::uint32_t y, Rgb c) {
    std::uint8_t* p = px_.data() + (std::size_t{y} * w_ + x) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 255;
    return *this;
  }
  // A grey picture drawn with its top-left corner at (x, y), each pixel `zoom` × `zoom`.
  Canvas& grey(const vision::GrayImage& g, std::uint32_t x, std::uint32_t y, std::uint32_t zoom = 1) {
    // Unlike rect, this does not clip: the picture times `zoom` has to fit between (x, y) and the
    // far edges.
    for (std::uint32_t j = 0; j < g.height * zoom; ++j)
      for (std::uint32_t i = 0; i < g.width * zoom; ++i) {
        // Integer division repeats source pixels: with zoom 2, target columns 0 and 1 both read
        // source column 0.
        const std::uint8_t v = g.pixels[std::size_t{j / zoom} * g.width + i / zoom];
        set(x + i, y + j, {v, v, v});
      }
    return *this;
  }
  // Each frame gets its own copy of the pixels, so drawing on the canvas afterwards leaves earlier
  // frames unchanged.
  vision::Frame frame(engine::Instant at) const {
    return vision::Frame{at, std::make_shared<const std::vector<std::uint8_t>>(px_), w_, h_};
  }

 private:
  std::uint32_t w_, h_;
  std::vector<std::uint8_t> px_;
};

// A repeatable pattern with contrast in both directions; values wrap at 256, so pixel (3, 2) is
// 111 + 182 = 293, stored as 37.
inline vision::GrayImage ramp_image(std::uint32_t w, std::uint32_t h) {
  vision::GrayImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) g.pixels[y * w + x] = static_cast<std::uint8_t>((x * 37 + y * 91) % 256);
  return g;
}

// The parameter order differs from the aggregate's, where tolerance stands before coverage.
inline pack::Detector color(Rgb c, float min_coverage, std::uint8_t tolerance = 0) {
  return pack::Detector{pack::Detector::Color{{c.r, c.g, c.b}, tolerance, min_coverage}};
}

// Here too the order is swapped: callers pass scale before similarity, while the aggregate takes
// similarity first.
inline pack::Detector ocr_text(std::vector<pack::OcrPattern> patterns, float scale = 2.0f, float min_similarity = 0.8f) {
  return pack::Detector{pack::Detector::Ocr{std::move(patterns), min_similarity, scale, false, std::nullopt}};
}

inline pack::EventTemplate kill_event() { return pack::EventTemplate{pack::EventTemplate::Kill{}}; }
inline pack::EventTemplate scene_event(std::string s) { return pack::EventTemplate{pack::EventTemplate::Scene{std::move(s)}}; }

// Meant for designated initialisers, which must follow the order of declaration. The defaults make
// a rule on the first region that emits a kill after a single matching frame.
struct RuleSpec {
  std::string id;
  std::size_t region = 0;
  pack::Detector detector;
  std::vector<pack::EventTemplate> emit = {kill_event()};
  std::uint32_t min_frames = 1;
  std::uint32_t release_frames = 1;
  std::chrono::nanoseconds cooldown{};
  std::vector<std::string> scenes = {};
};

// Builds the settings directly, without going through pack text or validate_pack, so values must
// be sensible as given.
struct Section {
  pack::VisionSettings v;
  // At 5 frames per second the interval is 200 ms and a nanosecond, so test frames one second
  // apart are all processed.
  Section() {
    v.fps = 5;
    v.reference = {1920, 1080};
  }
  Section& fps(float f) {
    v.fps = f;
    return *this;
  }
  // Ids follow the order of the calls: r0, r1 and so on. RuleSpec::region is the same number
  // without the letter.
  Section& region(std::array<float, 4> rect, pack::Anchor anchor = pack::Anchor::frame) {
    v.regions.push_back(pack::Region{"r" + std::to_string(v.regions.size()), rect, anchor, false});
    return *this;
  }
  Section& image(vision::GrayImage g) {
    v.templates.push_back(pack::TemplateImage{"t" + std::to_string(v.templates.size()), {},
                                              std::make_shared<const vision::templates::LoadedTemplate>(
                                                  vision::templates::LoadedTemplate{std::move(g), std::nullopt}),
                                              false});
    return *this;
  }
  Section& rule(RuleSpec r) {
    v.rules.push_back(pack::VisionRule{.id = std::move(r.id),
                                       .region = r.region,
                                       .detector = std::move(r.detector),
                                       .emit = std::move(r.emit),
                                       .scenes = std::move(r.scenes),
                                       .min_frames = r.min_frames,
                                       .release_frames = r.release_frames,
                                       .cooldown = r.cooldown,
                                       .provisional = false});
    return *this;
  }
  // Copies the settings, so later calls on this builder do not reach a pipeline already made from
  // them.
  std::shared_ptr<const pack::VisionSettings> build() const { return std::make_shared<const pack::VisionSettings>(v); }
};

// Answers every recognition from `answer`, counting the calls and keeping the images.
class ScriptedOcr : public ocr::TextRecognizer {
 public:
  using Answer = std::function<std::expected<std::vector<std::string>, OcrError>(const vision::GrayImage&)>;
  explicit ScriptedOcr(Answer answer) : answer_(std::move(answer)) {}
  std::expected<std::vector<std::string>, OcrError> recognize(const vision::GrayImage& image) override {
    // Held while `answer_` runs, so an answer must not call back into this object: the mutex is
    // not recursive.
    std::lock_guard lock(m_);
    // Stored before answering, so calls whose answer is an error or an exception are kept too.
    images_.push_back(image);
    return answer_(image);
  }
  // Returns a copy, which the test can walk without the lock.
  std::vector<vision::GrayImage> images() const {
    std::lock_guard lock(m_);
    return images_;
  }

 private:
  Answer answer_;
  mutable std::mutex m_;
  std::vector<vision::GrayImage> images_;
};

inline std::shared_ptr<ScriptedOcr> lines_ocr(std::vector<std::string> lines) {
  return std::make_shared<ScriptedOcr>([lines](const vision::GrayImage&) { return lines; });
}

// Log lines of this process under `filter` while alive.
class LogLines {
 public:
  explicit LogLines(std::string_view filter) {
    namespace log = ovist_runtime::log;
    // The sink holds its own shared pointers to the lines and the mutex, so a late log call cannot
    // outlive what it writes to. `filter` must parse, since the result is dereferenced unchecked.
    log::install(std::make_unique<log::Logger>(*log::Filter::parse(filter),
                                               [l = lines_, m = m_](std::string_view line) {
                                                 std::lock_guard lock(*m);
                                                 l->emplace_back(line);
                                               },
                                               false));
  }
  ~LogLines() {
    namespace log = ovist_runtime::log;
    // Installs a stdout logger at info level, not the logger that was there before. Nested
    // LogLines therefore do not work: the end of the inner one also stops the outer one's capture.
    log::install(log::Logger::to_stdout(*log::Filter::parse("info")));
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(*m_);
    return *lines_;
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m_ = std::make_shared<std::mutex>();
};

}  // namespace ovist_events::testing
