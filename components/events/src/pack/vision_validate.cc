// Checks of a pack's vision section: regions, template images, rules and their detectors.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "events/pack/validate.h"
#include "events/vision/ocr_text.h"
#include "events/vision/template_image.h"

namespace ovist_events::vision {

// Gathers each scene name the given rules emit, duplicates collapsed. validate_vision_rule checks
// a rule's `scenes` against such a set, so building it from the whole list lets a rule name a
// scene that it emits itself or that a later rule emits. It reads the raw emit lists and so has to
// run before the rules are moved into validation.
std::set<std::string> emitted_scenes(std::span<const pack::RawVisionRule> rules) {
  std::set<std::string> scenes;
  for (const auto& rule : rules)
    for (const auto& e : rule.emit)
      if (const auto* scene = std::get_if<pack::EventTemplate::Scene>(&e.value)) scenes.insert(scene->scene);
  return scenes;
}

}  // namespace ovist_events::vision

namespace ovist_events::pack::load {
namespace {

bool in_unit(float v) { return v >= 0 && v <= 1; }  // false for NaN

// A relative path without a root and without `..`.
bool stays_inside(const std::filesystem::path& file) {
  // Joining would defeat the directory prefix here: `dir / "/x"` is just `/x`, and an empty path
  // names the directory itself.
  if (file.empty() || file.is_absolute() || file.has_root_name() || file.has_root_directory()) return false;
  // Whole components are compared, so `a..b.png` passes while `a/../b.png` is refused even though
  // it would resolve inside. This looks at the text alone; links are left to open_inside.
  for (const auto& part : file)
    if (part == "..") return false;
  return true;
}

// Whether `inner` is `outer` or lies below it, both canonical.
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Walks components rather than characters: `/packs/ab` does not lie under `/packs/a`, which a
  // plain string prefix test would accept.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// An open template file and its identity.
struct OpenedFile {
  // Closes the stream when dropped. unique_ptr skips the deleter for a null pointer, which matters
  // when fdopen fails.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;
  // Device and inode come from fstat on the open descriptor, so two paths or links to one file
  // give the same TemplateFiles key.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Opens the template file, then checks where the open file really lies, so that a link cannot
// lead the decoder outside the pack directory.
std::expected<OpenedFile, std::string> open_inside(const std::filesystem::path& joined, const std::filesystem::path& dir,
                                                  bool& outside) {
  // direct read: a template image for the PNG decoder: regular files only, never waited on
  const int fd = ::open(joined.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  // The checks are made on the descriptor, not the path, so they hold for the file that will be
  // read even if the path is replaced meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO,
  // which is then turned away here; for a regular file F_SETFL clears the flag again.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  // direct read: the opened template handed to the PNG decoder, within the pack's pixel budget
  OpenedFile opened{{::fdopen(fd, "rb"), &std::fclose}, static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
  // A failed fdopen does not take over the descriptor and no deleter runs on the null stream, so
  // it is closed by hand. After success the stream owns it.
  if (!opened.file) {
    ::close(fd);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::error_code ec;
  // The link under /proc/self/fd gives the resolved path of the opened file. If reading it fails,
  // canonical may overwrite `ec`, but the empty path left in `real` still fails lies_under.
  const auto real = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fileno(opened.file.get())), ec);
  // The pack directory has to be resolved as well, or a pack reached through a link would have its
  // own files count as outside.
  const auto root = std::filesystem::canonical(dir, ec);
  if (ec || !lies_under(real, root)) {
    // The error text stays empty in this case, so the caller has to test `outside` before it uses
    // the error.
    outside = true;
    return std::unexpected(std::string());
  }
  return opened;
}

}  // namespace

// Accepts either orientation. Were the limit 400x300, then 300x400 would fit, but 350x350 would
// not, since one side exceeds 300 whichever way it is turned.
bool fits_largest_screen(RawSize size) {
  const auto [w, h] = kLargestScreen;
  return (size.width <= w && size.height <= h) || (size.width <= h && size.height <= w);
}

// Sums the pixels held by the loaded templates. Templates cut from the same file share one
// LoadedTemplate, so the set of pointers counts it once.
std::uint64_t template_pixels(const VisionSettings& vision) {
  std::set<const vision::templates::LoadedTemplate*> counted;
  std::uint64_t total = 0;
  for (const auto& t : vision.templates)
    if (counted.insert(t.pixels.get()).second) total += std::uint64_t{t.image().width} * t.image().height;
  return total;
}

// A bad rectangle is reported, yet the Region is still returned, so rules that name it can be
// checked without a further unknown region problem. Success therefore shows in `problems`, not in
// the result.
Region validate_region(RawRegion raw, std::size_t index, Problems& problems) {
  const auto [x, y, w, h] = raw.rect;
  // Leaves room for float rounding in the sums: 0.5 + 0.50005 passes, 0.5 + 0.51 does not.
  const float limit = 1.0001f;
  const bool ok = in_unit(x) && in_unit(y) && in_unit(w) && in_unit(h) && w > 0 && h > 0 && x + w <= limit &&
                  y + h <= limit;
  if (!ok)
    push_problem(problems, fmt::format("vision.regions[{}].rect", index),
                 fmt::format("{} must be [x, y, width, height] fractions with the rectangle inside 0..=1",
                             rect_list(x, y, w, h)));
  return Region{std::move(raw.id), raw.rect, raw.anchor, raw.provisional};
}

// Decodes a file once per device and inode and keeps the outcome, refusals included, so a second
// template naming the file gets the same answer and costs no budget. The checks run from cheap to
// costly: header, dimensions, pixel budgets, and only then the full decode.
const TemplateFiles::Decoded& TemplateFiles::decode(std::FILE* file, std::uint64_t device, std::uint64_t inode) {
  const auto key = std::pair{device, inode};
  if (auto known = files_.find(key); known != files_.end()) return known->second;
  Decoded out;
  // A template is matched inside the frame: one larger than the frame it was cut from never is.
  const auto size = vision::templates::png_size(file);
  // Moves `out` into the table, so each use has to return at once.
  const auto refuse = [&](std::string why) -> const Decoded& {
    out.pixels = std::unexpected(std::move(why));
    return files_.emplace(key, std::move(out)).first->second;
  };
  if (!size) {
    // Not a PNG header: the decoder says what is wrong with it.
    auto decoded = vision::templates::decode_png(file);
    // Even if the decoder manages, the file is refused: without a size from the header its pixels
    // could not be held to the budgets.
    return refuse(decoded ? std::string("PNG header cannot be read") : std::move(decoded.error()));
  }
  // A reference past the largest screen is refused with its pack; its templates are held to that.
  const bool fits = fits_largest_screen(reference_);
  // A reference beyond the largest screen must not loosen the limit, so the largest screen
  // replaces it. Unlike fits_largest_screen, the test below does not turn the image: 300x400 is
  // refused against a 400x300 reference.
  const RawSize limit = fits ? reference_ : kLargestScreen;
  if (size->width > limit.width || size->height > limit.height)
    return refuse(fmt::format("image of {}x{} pixels is larger than the {} {}x{}", size->width, size->height,
                              fits ? "reference resolution" : "largest screen,", limit.width, limit.height));
  // The decoder reads the same header, so the budgets hold for what it decodes. A file counts
  // from its header whether or not its pixels then decode: one that fails late costs the decode
  // all the same.
  const std::uint64_t count = std::uint64_t{size->width} * size->height;
  // Reaching the budget exactly is allowed: with 900 of 1000 pixels used, a 10x10 image passes and
  // a 10x11 one is refused. A file refused here is not charged, so a smaller one may still fit
  // later.
  if (decoded_pixels_ + count > kPackTemplatePixels)
    return refuse(fmt::format("image of {}x{} pixels would take the pack's templates past {} decoded pixels",
                              size->width, size->height, kPackTemplatePixels));
  if (decoded_pixels_ + count > catalog_left_)
    return refuse(fmt::format("image of {}x{} pixels would take the templates of all packs past {} decoded pixels",
                              size->width, size->height, kCatalogTemplatePixels));
  decoded_pixels_ += count;
  std::shared_ptr<const vision::templates::LoadedTemplate> pixels;
  {
    auto decoded = vision::templates::decode_png(file);
    if (!decoded) return refuse(std::move(decoded.error()));
    pixels = std::make_shared<const vision::templates::LoadedTemplate>(vision::templates::from_rgba(*decoded));
  }  // the colour pixels go before the check
  // Kept apart from `pixels`: an error there means nothing was loaded, while a refusal accompanies
  // a decoded image. load_template reports the refusal but still returns the template.
  out.refusal = vision::templates::refusal_at_full_size(pixels->image, pixels->mask);
  out.pixels = std::move(pixels);
  return files_.emplace(key, std::move(out)).first->second;
}

// Yields nothing, with one problem pushed, when the path leaves the pack or the image cannot be
// loaded. The file is opened even if it was decoded before, because its cache key is known only
// from the open descriptor.
std::optional<TemplateImage> load_template(RawTemplate raw, std::size_t index, const std::filesystem::path& dir,
                                           TemplateFiles& files, Problems& problems) {
  const std::string p = fmt::format("vision.templates[{}].file", index);
  const std::filesystem::path file(raw.file);
  const auto inside_message = [&] { return fmt::format("{} must be a file inside the pack directory", quote_text(raw.file)); };
  // Has to come before the join and the open, so that a path with a root or `..` is never opened.
  if (!stays_inside(file)) {
    push_problem(problems, p, inside_message());
    return std::nullopt;
  }
  const std::filesystem::path joined = dir / file;
  bool outside = false;
  auto opened = open_inside(joined, dir, outside);
  if (outside) {
    push_problem(problems, p, inside_message());
    return std::nullopt;
  }
  if (!opened) {
    push_problem(problems, p, fmt::format("cannot load {}: {}", joined.string(), opened.error()));
    return std::nullopt;
  }
  const auto& decoded = files.decode(opened->file.get(), opened->device, opened->inode);
  if (!decoded.pixels) {
    push_problem(problems, p, fmt::format("cannot load {}: {}", joined.string(), decoded.pixels.error()));
    return std::nullopt;
  }
  if (decoded.refusal) push_problem(problems, p, fmt::format("{}: {}", raw.file, *decoded.refusal));
  // Copies the shared pointer, not the pixels; the table in `files` keeps its own reference for
  // further templates.
  return TemplateImage{std::move(raw.id), joined, *decoded.pixels, raw.provisional};
}

// `patterns` and `groups` grow together, so entry i of one belongs to entry i of the other. A
// pattern that is skipped adds to neither: after a broken regex at 0, the text at 1 lands at index
// 0, while problem paths keep the raw index.
OcrPatterns validate_ocr_patterns(std::vector<RawOcrPattern> raw, std::string_view detector_path, Problems& problems) {
  OcrPatterns out;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const std::string p = fmt::format("{}.patterns[{}]", detector_path, k);
    auto& pattern = raw[k];
    // Equal flags mean both are set or both are missing.
    if (pattern.text.has_value() == pattern.regex.has_value()) {
      push_problem(problems, p, "set exactly one of `text` or `regex`");
      continue;
    }
    if (pattern.regex) {
      auto compiled = compile_regex(problems, p + ".regex", *pattern.regex);
      if (!compiled) continue;
      out.groups.push_back(compiled->named_groups());
      out.patterns.push_back(OcrPattern{OcrPattern::Pattern{std::move(*compiled)}});
      continue;
    }
    std::string simplified = ocr::normalize(*pattern.text);
    if (simplified.empty()) push_problem(problems, p + ".text", "has no letters or digits");
    // A text pattern captures nothing; the empty set keeps the two lists aligned.
    out.groups.emplace_back();
    out.patterns.push_back(OcrPattern{OcrPattern::Text{std::move(simplified)}});
  }
  return out;
}

// Only an unknown template id yields no detector. Values out of range are reported and the
// detector is still built, so one pass can list several problems.
std::optional<Detector> validate_detector(RawDetector raw, std::string_view rule_path,
                                          std::span<const EventTemplate> emit,
                                          std::span<const TemplateImage> templates, Problems& problems) {
  const std::string d = fmt::format("{}.detector", rule_path);
  // One empty set rather than no sets, the same shape that a single text pattern produces.
  const GroupSet no_groups[1] = {};
  if (auto* t = std::get_if<RawDetector::Template>(&raw.value)) {
    // The negated range also catches NaN, for which `threshold <= 0 || threshold > 1` would be
    // false. The other range checks here are written the same way.
    if (!(t->threshold > 0 && t->threshold <= 1))
      push_problem(problems, d + ".threshold", fmt::format("{} must be in (0, 1]", plain_float(t->threshold)));
    check_emit_groups(problems, rule_path, emit, no_groups);
    // The detector stores a position in `templates`, so that list must keep its order afterwards.
    // With duplicate ids the first one wins.
    for (std::size_t i = 0; i < templates.size(); ++i)
      if (templates[i].id == t->template_id) return Detector{Detector::Template{i, t->threshold}};
    push_problem(problems, d + ".template", fmt::format("unknown template {}", quote_text(t->template_id)));
    return std::nullopt;
  }
  if (auto* c = std::get_if<RawDetector::Color>(&raw.value)) {
    if (!(c->min_coverage > 0 && c->min_coverage < 1))
      push_problem(problems, d + ".min_coverage", fmt::format("{} must be in (0, 1)", plain_float(c->min_coverage)));
    check_emit_groups(problems, rule_path, emit, no_groups);
    return Detector{Detector::Color{c->rgb, c->tolerance, c->min_coverage}};
  }
  // The other two kinds have returned by now; std::get would throw if a further kind reached this
  // line.
  auto& o = std::get<RawDetector::Ocr>(raw.value);
  if (o.patterns.empty()) push_problem(problems, d + ".patterns", "add at least one pattern");
  if (!(o.min_similarity > 0 && o.min_similarity <= 1))
    push_problem(problems, d + ".min_similarity", fmt::format("{} must be in (0, 1]", plain_float(o.min_similarity)));
  if (!(o.scale >= 1 && o.scale <= 8))
    push_problem(problems, d + ".scale", fmt::format("{} must be in 1..=8", plain_float(o.scale)));
  // Moves the raw patterns out, so the emptiness test has to come earlier, and the emit check has
  // to follow because it needs the groups collected here.
  OcrPatterns patterns = validate_ocr_patterns(std::move(o.patterns), d, problems);
  check_emit_groups(problems, rule_path, emit, patterns.groups);
  return Detector{Detector::Ocr{std::move(patterns.patterns), o.min_similarity, o.scale, o.invert, o.threshold}};
}

// Turns the region's fractions into pixels at the reference resolution and compares sizes. One
// side too large is enough: a 100x41 template does not fit a 100x40 region, a 100x40 one does.
void check_template_fits(Problems& problems, std::string_view rule_path, const Region& region,
                         const TemplateImage& image, RawSize reference) {
  const auto rect = vision::region_rect(region.rect, region.anchor, reference.width, reference.height);
  if (!rect) return;
  if (rect->width < image.image().width || rect->height < image.image().height)
    push_problem(problems, fmt::format("{}.detector.template", rule_path),
                 fmt::format("template {} is {}x{} but region {} is only {}x{} at the reference resolution",
                             quote_text(image.id), image.image().width, image.image().height, quote_text(region.id), rect->width,
                             rect->height));
}

// Carries on after a problem so that the rest of the rule is checked too, and gives up only when
// the region or the detector is missing, since a VisionRule cannot be built without them.
std::optional<VisionRule> validate_vision_rule(RawVisionRule raw, std::size_t index, std::span<const Region> regions,
                                               std::span<const TemplateImage> templates,
                                               const std::set<std::string>& emitted_scenes, RawSize reference,
                                               Problems& problems) {
  const std::string r = fmt::format("vision.rules[{}]", index);
  std::optional<std::size_t> region;
  for (std::size_t i = 0; i < regions.size(); ++i)
    if (regions[i].id == raw.region) {
      region = i;
      break;
    }
  if (!region) push_problem(problems, r + ".region", fmt::format("unknown region {}", quote_text(raw.region)));
  if (raw.emit.empty()) push_problem(problems, r + ".emit", "add at least one event");
  if (raw.min_frames == 0 || raw.release_frames == 0)
    push_problem(problems, r, "min_frames and release_frames must be at least 1");
  for (const auto& scene : raw.scenes)
    if (!emitted_scenes.contains(scene))
      push_problem(problems, r + ".scenes", fmt::format("no rule emits scene {}", quote_text(scene)));
  check_ms_range(problems, r + ".cooldown_ms", raw.cooldown_ms, 0, 600000);
  // Only the detector is moved here; `raw.emit` is lent as a span and has to stay in place until
  // the rule is built.
  auto detector = validate_detector(std::move(raw.detector), r, raw.emit, templates, problems);
  if (!detector || !region) return std::nullopt;
  // Both indices were found in these same spans, so they are in range.
  if (const auto* t = std::get_if<Detector::Template>(&detector->value))
    check_template_fits(problems, r, regions[*region], templates[t->template_index], reference);
  // A frame count of 0 has been reported above but is still raised to 1, so a returned rule never
  // holds zero.
  return VisionRule{std::move(raw.id),
                    *region,
                    std::move(*detector),
                    std::move(raw.emit),
                    std::move(raw.scenes),
                    raw.min_frames ? raw.min_frames : 1,
                    raw.release_frames ? raw.release_frames : 1,
                    from_millis(raw.cooldown_ms),
                    raw.provisional};
}

}  // namespace ovist_events::pack::load
