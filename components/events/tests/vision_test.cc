// The vision section's checks and the image routines they rest on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "events/pack/catalog.h"
#include "events/pack/load.h"
#include "events/pack/validate.h"
#include "events/vision/image.h"
#include "events/vision/ocr_text.h"
#include "events/vision/template_image.h"
#include "pack_dir.h"
#include "support/growth.h"

namespace ovist_events::pack {
namespace {

using testing::TempDir;

// Checks how vision settings in a pack are validated, and the image and text routines below that.
// Most validation tests build pack text, often with `section`, and pass it to problems_of, which
// adds a minimal valid head, parses the text, validates it against a directory and returns the
// problems as displayed, in the order found. Text that cannot be parsed fails the test and yields
// the single entry "unreadable". Many tests compare whole lists, so one problem more or a changed
// order fails them. The routine tests call their functions directly, and the decoding test reads
// packs from disk with read_pack_toml.
std::vector<std::string> problems_of(const std::string& vision, const std::filesystem::path& dir) {
  const std::string text = "schema = 1\n[game]\nid = \"g\"\nname = \"G\"\n[detection]\nprocesses = [\"g.exe\"]\n" + vision;
  auto raw = load::read_pack_file(text);
  EXPECT_TRUE(raw) << (raw ? "" : raw.error().display());
  if (!raw) return {"unreadable"};
  Problems problems;
  load::validate_pack(std::move(*raw), dir, problems);
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p.display());
  return out;
}

// A vision section on a 1920x1080 reference with one region and one rule using `detector`.
std::string section(const std::string& rect, const std::string& detector, const std::string& extra = "",
                    const std::string& emit = "[{ type = \"kill\" }]") {
  // The order matters in TOML, where a key belongs to the last table header above it. `extra`
  // stands before the first region and so adds to [vision], and whatever a caller appends to the
  // returned text becomes part of the rule.
  return "[vision]\nreference = { width = 1920, height = 1080 }\n" + extra +
         "[[vision.regions]]\nid = \"hud\"\nrect = " + rect + "\n[[vision.rules]]\nid = \"r\"\nregion = \"hud\"\n"
         "emit = " + emit + "\ndetector = " + detector + "\n";
}
// A detector without problems, for tests whose subject lies elsewhere in the section.
const std::string kColor = "{ type = \"color\", rgb = [255, 0, 0], min_coverage = 0.5 }";

TEST(VisionRoutines, AnchorBoxesRegionRectsAndGrey) {
  // A frame size and the centred 16:9 box expected inside it.
  struct Box {
    std::uint32_t w, h;
    vision::PixelRect box;
  };
  // The box is the largest 16:9 one, centred. At 3440x1440 the height limits it: 1440 * 16 / 9 =
  // 2560 wide, with (3440 - 2560) / 2 = 440 left at each side. At 1280x1024 the width does: 720
  // high, with (1024 - 720) / 2 = 152 above and below.
  for (const Box& c : {Box{1920, 1080, {0, 0, 1920, 1080}}, Box{3440, 1440, {440, 0, 2560, 1440}},
                       Box{1920, 1200, {0, 60, 1920, 1080}}, Box{1280, 1024, {0, 152, 1280, 720}}}) {
    EXPECT_EQ(vision::anchor_box(Anchor::center_16x9, c.w, c.h), c.box) << c.w << "x" << c.h;
    EXPECT_EQ(vision::anchor_box(Anchor::frame, c.w, c.h), (vision::PixelRect{0, 0, c.w, c.h}));
  }
  const std::array<float, 4> quarter{0.25f, 0.25f, 0.5f, 0.5f};
  EXPECT_EQ(vision::region_rect(quarter, Anchor::frame, 1920, 1080), (vision::PixelRect{480, 270, 960, 540}));
  // Fractions apply to the anchor box and not to the frame: x is 440 + 0.25 * 2560 = 1080, and the
  // width 0.5 * 2560 = 1280.
  EXPECT_EQ(vision::region_rect(quarter, Anchor::center_16x9, 3440, 1440), (vision::PixelRect{1080, 360, 1280, 720}));
  // A region that comes to a single pixel in width gives no rectangle; the two pixels of the next
  // line are enough.
  EXPECT_FALSE(vision::region_rect({0, 0, 0.001f, 1}, Anchor::frame, 1000, 1000));
  EXPECT_EQ(vision::region_rect({0, 0, 0.002f, 1}, Anchor::frame, 1000, 1000)->width, 2u);
  // The fractions add up to 1.0001, which would end at column 10001 of 10000. The width is cut to
  // the 5000 columns that remain right of x = 5000.
  EXPECT_EQ(vision::region_rect({0.5f, 0, 0.5001f, 1}, Anchor::frame, 10000, 10)->width, 5000u);  // clamped

  EXPECT_EQ(vision::luma(255, 0, 0), 76);
  EXPECT_EQ(vision::luma(0, 255, 0), 149);
  EXPECT_EQ(vision::luma(0, 0, 255), 28);
  // The three results above add up to only 253, so rounding has to happen once on the weighted
  // sum. Rounding channel by channel would make white darker than 255.
  EXPECT_EQ(vision::luma(255, 255, 255), 255);
  // A 2x2 BGRA frame: crops reorder to RGB and grey with the same weights.
  const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 9, 9, 9, 255};
  // In reading order the pixels are red, green, blue and a grey of 9.
  const vision::VisionFrame frame{2, 2, bgra};
  // The rectangle is x, y, width, height: the right-hand column, which holds the green pixel above
  // the grey one. Alpha is left out of the crop.
  EXPECT_EQ(vision::frame_crop(frame, {1, 0, 1, 2}).pixels, (std::vector<std::uint8_t>{0, 255, 0, 9, 9, 9}));
  EXPECT_EQ(vision::frame_crop_luma(frame, {0, 0, 2, 2}).pixels, (std::vector<std::uint8_t>{76, 149, 28, 9}));
}

TEST(VisionRoutines, MaskAndSamplePointsAndResizing) {
  vision::RgbaImage img{2, 1, {10, 10, 10, 127, 20, 20, 20, 128}};
  auto loaded = vision::templates::from_rgba(img);
  ASSERT_TRUE(loaded.mask);
  auto points = vision::template_points(loaded.image, loaded.mask);
  ASSERT_EQ(points.size(), 1u);  // alpha 127 is no sample point, 128 is
  EXPECT_EQ(points[0].x, 1u);
  // A fully opaque picture gets no mask at all, not a mask in which every pixel is set.
  EXPECT_FALSE(vision::templates::from_rgba({1, 1, {1, 2, 3, 255}}).mask);

  vision::GrayImage ramp{4, 1, {0, 100, 200, 250}};
  auto half = vision::resize_triangle(ramp, 2, 1);
  EXPECT_EQ(half.width, 2u);
  // Only the order of the two pixels is checked, so the exact filter weights may change without
  // failing this.
  EXPECT_GT(half.pixels[1], half.pixels[0]);
  // Scaling 3x3 up to 7x5 gives 35 pixels that must all stay 77. This holds only if the filter
  // weights add up to one everywhere, also at the borders, where part of the filter falls outside
  // the picture.
  const vision::GrayImage grey{3, 3, std::vector<std::uint8_t>(9, 77)};
  EXPECT_EQ(vision::resize_triangle(grey, 7, 5).pixels, std::vector<std::uint8_t>(35, 77));  // flat stays flat
}

TEST(VisionRoutines, OcrTextRoutines) {
  // Letters become lower case, a run of spaces and punctuation becomes one space, and both ends
  // are trimmed.
  EXPECT_EQ(ocr::normalize("  Round 1 -- WIN!"), "round 1 win");
  // Text of punctuation alone becomes empty. The validator refuses such a pattern, as the "has no
  // letters or digits" case in RulesAndDetectors shows.
  EXPECT_EQ(ocr::normalize("--"), "");
  // Lower-casing reaches beyond ASCII: in each two-byte letter the second byte goes from 89 to A9.
  EXPECT_EQ(ocr::normalize("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // Every single space splits, so two in a row leave an empty word between them, and empty text
  // gives one empty word instead of none. Code that counts words has to allow for both.
  EXPECT_EQ(ocr::split_words("a  b"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(ocr::split_words(""), (std::vector<std::string_view>{""}));
  // Only the space character is removed; the tab stays.
  EXPECT_EQ(ocr::remove_spaces("a b\tc"), "ab\tc");
}

TEST(VisionValidation, RegionsFpsAndReference) {
  const TempDir dir;
  EXPECT_EQ(problems_of(section("[0, 0, 1, 1]", kColor), dir.path()), std::vector<std::string>{});
  // As floats, 0.6 and 0.4 add up to slightly more than 1 when summed exactly. A rectangle that
  // ends on the frame's edge must pass all the same.
  EXPECT_EQ(problems_of(section("[0.6, 0, 0.4, 1]", kColor), dir.path()), std::vector<std::string>{});
  EXPECT_EQ(problems_of(section("[0.5, 0, 0.6, 1]", kColor), dir.path()),
            (std::vector<std::string>{"vision.regions[0].rect: [0.5, 0.0, 0.6, 1.0] must be [x, y, width, height] "
                                      "fractions with the rectangle inside 0..=1"}));
  // No width, a negative corner and a value that is not a number are each reported once. Every
  // comparison with NaN is false, so a check that only looks for values out of range would let it
  // through.
  for (const char* rect : {"[0, 0, 0, 1]", "[0, -0.1, 0.5, 0.5]", "[nan, 0, 0.5, 0.5]"})
    EXPECT_EQ(problems_of(section(rect, kColor), dir.path()).size(), 1u) << rect;
  EXPECT_EQ(problems_of(section("[nan, 0, 0.5, 0.5]", kColor), dir.path())[0].substr(0, 48),
            "vision.regions[0].rect: [NaN, 0.0, 0.5, 0.5] mus");

  // Validation goes on after a problem and collects all three. The empty region list is not
  // reported by itself.
  auto fps = problems_of("[vision]\nfps = 0\nreference = { width = 0, height = 1 }\nregions = []\nrules = []\n", dir.path());
  EXPECT_EQ(fps, (std::vector<std::string>{"vision.fps: 0 must be in (0, 60]",
                                           "vision.reference: width and height must be positive",
                                           "vision.rules: add at least one rule"}));
  EXPECT_EQ(problems_of("[vision]\nfps = 60.5\nreference = { width = 1, height = 1 }\nregions = []\nrules = []\n", dir.path())[0],
            "vision.fps: 60.5 must be in (0, 60]");
}

TEST(VisionValidation, RulesAndDetectors) {
  const TempDir dir;
  // `problems` holds the expected beginnings of the messages, in order.
  struct Case {
    std::string detector;
    std::string extra;  // rule keys
    std::vector<std::string> problems;
  };
  // The limits differ in which ends they include: a coverage of 1 is refused, while the ranges for
  // similarity and threshold are written as including 1. A scale of 8 passes in the regex case and
  // 9 fails in the one before it. The four patterns also show that each bad pattern is reported
  // under its own index.
  const std::vector<Case> cases = {
      {"{ type = \"color\", rgb = [1, 2, 3], min_coverage = 1 }", "", {"vision.rules[0].detector.min_coverage: 1 must be in (0, 1)"}},
      {"{ type = \"ocr\", patterns = [], scale = 9, min_similarity = 0 }", "",
       {"vision.rules[0].detector.patterns: add at least one pattern",
        "vision.rules[0].detector.min_similarity: 0 must be in (0, 1]",
        "vision.rules[0].detector.scale: 9 must be in 1..=8"}},
      {"{ type = \"ocr\", scale = 8, patterns = [{ text = \"--\" }, { text = \"a\", regex = \"a\" }, {}, { regex = \"(\" }] }", "",
       {"vision.rules[0].detector.patterns[0].text: has no letters or digits",
        "vision.rules[0].detector.patterns[1]: set exactly one of `text` or `regex`",
        "vision.rules[0].detector.patterns[2]: set exactly one of `text` or `regex`",
        "vision.rules[0].detector.patterns[3].regex: invalid regex: "}},
      {kColor, "min_frames = 0\nrelease_frames = 0\ncooldown_ms = 600001\nscenes = [\"lobby\"]\n",
       {"vision.rules[0]: min_frames and release_frames must be at least 1",
        "vision.rules[0].scenes: no rule emits scene \"lobby\"",
        "vision.rules[0].cooldown_ms: 600001 ms is outside 0..=600000 ms"}},
      {"{ type = \"template\", template = \"nope\", threshold = 1.5 }", "",
       {"vision.rules[0].detector.threshold: 1.5 must be in (0, 1]", "vision.rules[0].detector.template: unknown template \"nope\""}},
  };
  for (const auto& c : cases) {
    const std::string text = "[vision]\nreference = { width = 1920, height = 1080 }\n[[vision.regions]]\nid = \"hud\"\n"
                             "rect = [0, 0, 1, 1]\n[[vision.rules]]\nid = \"r\"\nregion = \"hud\"\n"
                             "emit = [{ type = \"kill\" }]\n" + c.extra + "detector = " + c.detector + "\n";
    auto got = problems_of(text, dir.path());
    // Has to stop the test when the counts differ, because the loop below uses the index of one
    // list in the other.
    ASSERT_EQ(got.size(), c.problems.size()) << c.detector << "\n" << ::testing::PrintToString(got);
    // Compares beginnings only, since the text after "invalid regex: " is left open in the
    // expected list.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(c.problems[i])) << got[i];
  }
  // The rule's own scene counts; a colour detector offers no captures; an OCR rule needs every
  // pattern to define the group.
  const std::string scene_rule = section("[0, 0, 1, 1]", kColor, "", "[{ type = \"scene\", scene = \"lobby\" }]") +
                                 "scenes = [\"lobby\"]\n";
  // The appended `scenes` line falls into the rule, the last table of the text, and names the
  // scene that this same rule emits.
  EXPECT_EQ(problems_of(scene_rule, dir.path()), std::vector<std::string>{});
  EXPECT_EQ(problems_of(section("[0, 0, 1, 1]", kColor, "", "[{ type = \"objective\", name = \"{n}\" }]"), dir.path()),
            (std::vector<std::string>{"vision.rules[0].emit[0]: uses {n} but not every pattern defines a named group (?<n>...)"}));
  // The single quotes make TOML literal strings, so the backslash of \d reaches the regex without
  // a second round of escaping.
  const std::string two = "{ type = \"ocr\", patterns = [{ regex = '(?<n>\\d+)' }, { regex = '(?<n>\\d+) kills' }] }";
  // The plain text pattern defines no group. A match through it would leave {n} without a value,
  // so the rule is refused even though its first pattern has the group.
  const std::string three = "{ type = \"ocr\", patterns = [{ regex = '(?<n>\\d+)' }, { text = \"Round 1\" }] }";
  const std::string uses_n = "[{ type = \"roundStart\", round = \"{n}\" }]";
  EXPECT_EQ(problems_of(section("[0, 0, 1, 1]", two, "", uses_n), dir.path()), std::vector<std::string>{});
  EXPECT_EQ(problems_of(section("[0, 0, 1, 1]", three, "", uses_n), dir.path()).size(), 1u);
}

TEST(VisionValidation, TemplateImagesFromThePackDirectory) {
  const TempDir dir;
  testing::write_png(dir.path() / "img" / "board.png", 8, 8, testing::checkerboard(8, 8));
  testing::write_png(dir.path() / "flat.png", 8, 8, testing::flat(8, 8, 90));
  // A 4x4 picture has 16 pixels, just the minimum. Byte 3 is the alpha of the first pixel, and
  // clearing it leaves one too few.
  auto few = testing::checkerboard(4, 4);
  few[3] = 0;  // 15 opaque points
  testing::write_png(dir.path() / "few.png", 4, 4, few);
  testing::write_png(dir.path() / "wide.png", 64, 32, testing::checkerboard(64, 32));

  // The rule and the template it looks for share one id, which is why "gone" appears both as a
  // file and as an unknown template.
  auto rule = [](const std::string& id, const std::string& region) {
    return "[[vision.rules]]\nid = \"" + id + "\"\nregion = \"" + region +
           "\"\nemit = [{ type = \"kill\" }]\ndetector = { type = \"template\", template = \"" + id + "\" }\n";
  };
  // The region "small" is 0.03125 * 1920 = 60 by 0.037037 * 1080 = 39.99996, rounded to 40, so
  // "wide" fits in height but not in width. The region "tiny" is 0.0001 * 1920 = 0.192 pixels wide
  // and gives no rectangle to compare with, so the rule for "board" adds no problem.
  const std::string text =
      "[vision]\nreference = { width = 1920, height = 1080 }\n"
      "[[vision.regions]]\nid = \"small\"\nrect = [0, 0, 0.03125, 0.037037]\n"  // 60 x 40 pixels
      "[[vision.regions]]\nid = \"tiny\"\nrect = [0, 0, 0.0001, 0.5]\n"
      "[[vision.templates]]\nid = \"board\"\nfile = \"img/board.png\"\n"
      "[[vision.templates]]\nid = \"flat\"\nfile = \"flat.png\"\n"
      "[[vision.templates]]\nid = \"few\"\nfile = \"few.png\"\n"
      "[[vision.templates]]\nid = \"wide\"\nfile = \"wide.png\"\n"
      "[[vision.templates]]\nid = \"gone\"\nfile = \"gone.png\"\n" +
      rule("board", "tiny") + rule("wide", "small") + rule("gone", "small");
  auto got = problems_of(text, dir.path());
  const std::string p = dir.path().string();
  // Template problems come before rule problems. Flat and few are reported although no rule uses
  // them, and a file that failed to load counts as unknown to the rule that names it.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "vision.templates[1].file: flat.png: template is a flat colour; matching needs contrast",
                     "vision.templates[2].file: few.png: template has fewer than 16 opaque pixels",
                     "vision.templates[4].file: cannot load " + p + "/gone.png: No such file or directory",
                     "vision.rules[1].detector.template: template \"wide\" is 64x32 but region \"small\" is only 60x40 "
                     "at the reference resolution",
                     "vision.rules[2].detector.template: unknown template \"gone\""}));
}

TEST(VisionValidation, TemplateFilesMustStayInsideThePackDirectory) {
  const TempDir root;
  // The pack is a folder below the temporary root, so outside.png is a real, readable picture next
  // to it. A refusal can only be about where it lies, not about a missing or broken file.
  const auto pack = root.path() / "p";
  std::filesystem::create_directories(pack);
  testing::write_png(root.path() / "outside.png", 8, 8, testing::checkerboard(8, 8));
  std::filesystem::create_symlink(root.path() / "outside.png", pack / "link.png");
  // Four ways out of the folder: a parent step, an absolute path, a path that goes down before it
  // climbs, and a link whose own name is inside while its target is not. The last one shows only
  // once links are resolved.
  const std::vector<std::string> files = {"../outside.png", (root.path() / "outside.png").string(),
                                          "a/../../outside.png", "link.png"};
  for (const std::string& file : files) {
    const std::string text = "[vision]\nreference = { width = 100, height = 100 }\nregions = []\n"
                             "[[vision.templates]]\nid = \"t\"\nfile = " + load::quote_text(file) + "\n"
                             "[[vision.rules]]\nid = \"r\"\nregion = \"x\"\nemit = [{ type = \"kill\" }]\n"
                             "detector = { type = \"color\", rgb = [1, 1, 1], min_coverage = 0.5 }\n";
    auto got = problems_of(text, pack);
    ASSERT_FALSE(got.empty());
    // Only the first entry is compared, because the rule names a region "x" that the section does
    // not have.
    EXPECT_EQ(got[0], "vision.templates[0].file: " + load::quote_text(file) + " must be a file inside the pack directory");
  }
  // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here.
  // The kind of file therefore has to be found out without such an open, or this test would hang.
  ASSERT_EQ(::mkfifo((pack / "pipe.png").c_str(), 0600), 0);
  const std::string text = "[vision]\nreference = { width = 100, height = 100 }\nregions = []\nrules = []\n"
                           "[[vision.templates]]\nid = \"t\"\nfile = \"pipe.png\"\n";
  EXPECT_EQ(problems_of(text, pack)[0],
            "vision.templates[0].file: cannot load " + (pack / "pipe.png").string() + ": not a regular file");
}


// A template image is matched inside frames of the reference resolution, so one larger than that
// is refused from its header, before anything is decoded: a 400 KB PNG of 8192 x 8192 pixels
// named by 8 templates took 2 GB and 20 s. One of exactly the reference size loads.
TEST(VisionValidation, TemplatesLargerThanTheReferenceAreRefusedFromTheirHeader) {
  const TempDir dir;
  dir.write("bomb.png", testing::png_header_only(8192, 8192));
  // The limit includes the reference size itself: 64x36 loads, and one more column, as in
  // wide.png, is refused.
  testing::write_png(dir.path() / "fits.png", 64, 36, testing::checkerboard(64, 36));
  testing::write_png(dir.path() / "wide.png", 65, 36, testing::checkerboard(65, 36));
  std::string templates;
  // The same file under eight ids must still give eight problems, one for each template entry.
  for (int n = 0; n < 8; ++n) templates += "[[vision.templates]]\nid = \"b" + std::to_string(n) + "\"\nfile = \"bomb.png\"\n";
  templates += "[[vision.templates]]\nid = \"fits\"\nfile = \"fits.png\"\n"
               "[[vision.templates]]\nid = \"wide\"\nfile = \"wide.png\"\n";
  const std::string text = "[vision]\nreference = { width = 64, height = 36 }\n[[vision.regions]]\nid = \"all\"\n"
                           "rect = [0, 0, 1, 1]\n" + templates +
                           "[[vision.rules]]\nid = \"r\"\nregion = \"all\"\nemit = [{ type = \"kill\" }]\n"
                           "detector = { type = \"template\", template = \"fits\" }\n";
  std::vector<std::string> want;
  for (int n = 0; n < 8; ++n)
    want.push_back("vision.templates[" + std::to_string(n) + "].file: cannot load " + (dir.path() / "bomb.png").string() +
                   ": image of 8192x8192 pixels is larger than the reference resolution 64x36");
  // Index 8 is missing from the list because it is "fits", which loads; the list also shows that
  // the rule using it has no problem.
  want.push_back("vision.templates[9].file: cannot load " + (dir.path() / "wide.png").string() +
                 ": image of 65x36 pixels is larger than the reference resolution 64x36");
  EXPECT_EQ(problems_of(text, dir.path()), want);
}

// Templates naming one file share one decoding of it, whatever their number or the names they
// give it: 16 times the pack costs at most 64 times the time and 32 times the memory.
TEST(VisionValidation, OneImageNamedByManyTemplatesIsDecodedOnce) {
  const TempDir small, large;
  for (const TempDir* dir : {&small, &large}) testing::write_png(dir->path() / "p" / "board.png", 512, 512, testing::checkerboard(512, 512));
  const auto png = std::filesystem::file_size(small.path() / "p" / "board.png");
  // The baseline has eight templates that all name one file.
  const std::string small_toml = testing::image_pack_toml("p", "board.png", 8, 512, 512);
  // As many templates as make the large pack folder 16 times the small one.
  const std::size_t per_template = testing::image_pack_toml("p", "board.png", 9, 512, 512).size() - small_toml.size();
  // The large folder needs 15 times the small folder's bytes on top of the small one, all of it as
  // template entries, since the picture stays the same. If picture and text took 3000 bytes and an
  // entry 50, that would be 8 + 45000 / 50 = 908 templates.
  const std::size_t templates = 8 + (15 * (png + small_toml.size())) / per_template;
  small.write("p/pack.toml", small_toml);
  large.write("p/pack.toml", testing::image_pack_toml("p", "board.png", templates, 512, 512));
  auto read = [](const TempDir& dir) { return load::read_pack_toml(dir.path() / "p"); };
  auto pack = read(large);
  ASSERT_TRUE(pack) << pack.error().display();
  ASSERT_EQ(pack->vision->templates.size(), templates);
  // Compares shared pointers, so equality means one decoded image in memory and not two with the
  // same content.
  EXPECT_EQ(pack->vision->templates.front().pixels, pack->vision->templates.back().pixels);
  const auto one = ovist_runtime::testing::cost_of([&] { return read(small); }, 3);
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return read(large); }, 3);
  // The folder grows 16 times, so work in step with its size stays well under the limit of 64.
  // Decoding the picture once per template would instead grow with the number of templates, which
  // rises far more than the folder does.
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
  EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes);

  // Another name for the same file, through a folder or a link, is the same image.
  std::filesystem::create_directories(small.path() / "p" / "sub");
  std::filesystem::create_symlink(small.path() / "p" / "board.png", small.path() / "p" / "sub" / "link.png");
  // Replaces the pack text that was measured above, so it has to come after both cost_of calls. A
  // link is accepted here because its target lies inside the pack.
  small.write("p/pack.toml", testing::image_pack_toml("p", "board.png", 1, 512, 512) +
                                 "[[vision.templates]]\nid = \"again\"\nfile = \"./board.png\"\n"
                                 "[[vision.templates]]\nid = \"linked\"\nfile = \"sub/link.png\"\n");
  auto named = read(small);
  ASSERT_TRUE(named) << named.error().display();
  ASSERT_EQ(named->vision->templates.size(), 3u);
  // Sharing goes by the file a path leads to, not by its spelling: "./board.png" and the link in
  // "sub" both end at board.png.
  EXPECT_EQ(named->vision->templates[0].pixels, named->vision->templates[1].pixels);
  EXPECT_EQ(named->vision->templates[0].pixels, named->vision->templates[2].pixels);
}

}  // namespace
}  // namespace ovist_events::pack
