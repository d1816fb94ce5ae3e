// Template images and their matching, the text comparison of recognised lines, the image handed
// to the recogniser, and the rendering of emit templates.
#include <gtest/gtest.h>

#include <cmath>

#include "events/pack/event_render.h"
#include "events/vision/image.h"
#include "events/vision/ocr_match.h"
#include "events/vision/ocr_text.h"
#include "events/vision/template_image.h"

namespace ovist_events::vision {
namespace {

// A repeatable picture with strong contrast: neighbours in a row differ by 37 until the value
// wraps at 256. Row 0 of a 4-wide picture is 0, 37, 74, 111, and the next row starts at 91.
GrayImage ramp(std::uint32_t w, std::uint32_t h) {
  // Widening before the multiplication keeps the pixel count from being computed in 32 bits.
  GrayImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) g.pixels[y * w + x] = static_cast<std::uint8_t>((x * 37 + y * 91) % 256);
  return g;
}

// `inner` written into a region of `w` × `h` of grey 100 at (x, y).
GrayImage embed(const GrayImage& inner, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  GrayImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 100)};
  // Pixel (i, j) of inner lands at index (y + j) * w + x + i. Nothing is clipped, so callers must
  // choose x and y such that inner fits: x + inner.width at most w, and y + inner.height at most
  // h.
  for (std::uint32_t j = 0; j < inner.height; ++j)
    for (std::uint32_t i = 0; i < inner.width; ++i) g.pixels[(y + j) * w + x + i] = inner.pixels[j * inner.width + i];
  return g;
}

TEST(TemplateImages, PreparationRefusesTooFewSamplesAndFlatPictures) {
  struct Row {
    const char* name;
    GrayImage image;
    std::optional<GrayImage> mask;
    float scale;
    const char* fault;  // nullptr: prepared
  };
  GrayImage flat_opaque_half = ramp(6, 6);
  GrayImage half_mask{6, 6, std::vector<std::uint8_t>(36, 0)};
  // The first 18 indexes are the top three rows of six. That leaves 18 opaque samples, above the
  // minimum of 16, so the refusal must come from the missing contrast and not from the count.
  for (std::size_t k = 0; k < 18; ++k) {
    flat_opaque_half.pixels[k] = 50;  // the opaque top half is flat, the hidden half is not
    half_mask.pixels[k] = 255;
  }
  // The limit counts samples after scaling. 50 × 0.01 is 0.5, which is raised to one pixel per
  // side, and a single sample is far below 16.
  const Row rows[] = {
      {"4x4 has exactly 16 samples", ramp(4, 4), std::nullopt, 1.0f, nullptr},
      {"3x5 has 15", ramp(3, 5), std::nullopt, 1.0f, "template has fewer than 16 opaque pixels"},
      {"50x50 at 0.01 becomes 1x1", ramp(50, 50), std::nullopt, 0.01f, "template has fewer than 16 opaque pixels"},
      {"flat", GrayImage{5, 5, std::vector<std::uint8_t>(25, 9)}, std::nullopt, 1.0f,
       "template is a flat colour; matching needs contrast"},
      {"flat where opaque", flat_opaque_half, half_mask, 1.0f, "template is a flat colour; matching needs contrast"},
  };
  for (const auto& row : rows) {
    const auto prepared = templates::prepare(row.image, row.mask, row.scale);
    if (row.fault) {
      ASSERT_FALSE(prepared) << row.name;
      EXPECT_EQ(prepared.error(), row.fault) << row.name;
    } else {
      EXPECT_TRUE(prepared) << row.name << ": " << prepared.error();
    }
  }
  // Scale 1 keeps the pixels; the samples are centred on their mean and the norm is theirs.
  const auto kept = templates::prepare(ramp(4, 4), std::nullopt, 1.0f);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width, 4u);
  float sum = 0, squares = 0;
  for (const auto& p : kept->points) {
    sum += p.value;
    squares += p.value * p.value;
  }
  // Centring makes the sum zero up to rounding, hence the tolerance. The norm is the root of the
  // summed squares of the centred values, which lets matching divide by it without computing it
  // again.
  EXPECT_NEAR(sum, 0, 1e-3);
  EXPECT_NEAR(kept->norm, std::sqrt(squares), 1e-3);
  // The first two pixels are 0 and 37. Centring takes the same mean from both, so their difference
  // survives, which shows that the contrast is not rescaled.
  EXPECT_NEAR(kept->points[1].value - kept->points[0].value, 37, 1e-4);
  const auto doubled = templates::prepare(ramp(4, 4), std::nullopt, 1.5f);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->width, 6u);  // 4 × 1.5 = 6
}

TEST(TemplateImages, DecodedPicturesBecomeGreyAndAMask) {
  // Red, white, black and a half-transparent pixel.
  const RgbaImage decoded{4, 1, {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 10, 10, 10, 127}};
  // Red turns into 76 and not 85, so the channels are weighted by brightness rather than averaged.
  // The half-transparent pixel keeps its grey of 10: alpha does not darken the picture.
  const auto loaded = templates::from_rgba(decoded);
  EXPECT_EQ(loaded.image.pixels, (std::vector<std::uint8_t>{76, 255, 0, 10}));
  ASSERT_TRUE(loaded.mask);
  // The mask is the alpha channel copied as it is, 127 included. Deciding which values count as
  // opaque is left to the preparation.
  EXPECT_EQ(loaded.mask->pixels, (std::vector<std::uint8_t>{255, 255, 255, 127}));
}

TEST(TemplateImages, BestMatchIsThePearsonCorrelation) {
  const GrayImage picture = ramp(8, 6);
  const auto prepared = templates::prepare(picture, std::nullopt, 1.0f);
  ASSERT_TRUE(prepared);

  // An 8 × 6 template fits into 30 × 20 at 23 × 15 offsets. The result must be the one where the
  // picture was placed, given relative to the region's top-left corner.
  const auto found = templates::best_match(*prepared, embed(picture, 30, 20, 11, 7));
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->score, 1.0f, 1e-5);
  EXPECT_EQ(found->x, 11u);
  EXPECT_EQ(found->y, 7u);

  GrayImage inverted = picture;
  // Inverting flips the sign of each pixel's distance from the mean and keeps its size, so the
  // correlation is exactly the opposite, -1.
  for (auto& v : inverted.pixels) v = static_cast<std::uint8_t>(255 - v);
  const auto opposite = templates::best_match(*prepared, inverted);  // exactly its size: one offset
  ASSERT_TRUE(opposite);
  EXPECT_NEAR(opposite->score, -1.0f, 1e-5);

  // A uniform region has no variation, and the correlation formula would divide by zero. Such
  // offsets count as score 0. As they all tie, the first one, (0, 0), is reported.
  const auto uniform = templates::best_match(*prepared, GrayImage{20, 20, std::vector<std::uint8_t>(400, 200)});
  ASSERT_TRUE(uniform);
  EXPECT_EQ(*uniform, (templates::TemplateMatch{0.0f, 0, 0}));

  // A region narrower or lower than the template has no offset to try. That gives no result at
  // all, which callers must tell apart from a match with score 0.
  EXPECT_FALSE(templates::best_match(*prepared, ramp(7, 20)));
  EXPECT_FALSE(templates::best_match(*prepared, ramp(20, 5)));

  // Masked-out pixels play no part: a region that differs only under them still scores 1.
  GrayImage mask{8, 6, std::vector<std::uint8_t>(48, 255)};
  // Hiding the top row leaves 40 of the 48 samples, and only that row is overwritten in the
  // changed picture below.
  for (std::uint32_t x = 0; x < 8; ++x) mask.pixels[x] = 0;
  const auto masked = templates::prepare(picture, mask, 1.0f);
  ASSERT_TRUE(masked);
  GrayImage changed = picture;
  for (std::uint32_t x = 0; x < 8; ++x) changed.pixels[x] = static_cast<std::uint8_t>(x * 31);
  EXPECT_NEAR(templates::best_match(*masked, changed)->score, 1.0f, 1e-5);
}

}  // namespace
}  // namespace ovist_events::vision

namespace ovist_events::ocr {
namespace {

TEST(OcrText, ComparisonForm) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Letters are lowered, including accented and Cyrillic ones. Marks and white space act as
  // separators, a run of them becomes one space, and none is left at either end. A line made of
  // marks alone therefore ends up empty.
  const Row rows[] = {
      {"VICTORY!", "victory"},
      {"  Round 1 -- WIN!", "round 1 win"},
      {"--!?", ""},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},               // ÉTÉ
      {"\xD0\x9F\xD0\xBE\xD0\xB1\xD0\xB5\xD0\xB4\xD0\xB0", "\xD0\xBF\xD0\xBE\xD0\xB1\xD0\xB5\xD0\xB4\xD0\xB0"},  // Победа
      {"a\tb\nc", "a b c"},
  };
  for (const auto& row : rows) EXPECT_EQ(normalize(row.in), row.out) << row.in;
  // Every single space separates, so two in a row yield an empty word between them. Text that went
  // through normalize has no such runs.
  EXPECT_EQ(split_words("a  b"), (std::vector<std::string_view>{"a", "", "b"}));
  // Only the space character is removed; the tab stays.
  EXPECT_EQ(remove_spaces("a b\tc"), "ab\tc");
}

TEST(OcrText, BestSimilarity) {
  struct Row {
    const char* line;
    const char* pattern;
    float score;
  };
  // The score is 1 minus the edit distance divided by the longer length. "victor" lacks one of
  // seven letters, which gives 1 - 1/7. "ab" would score 0.2 against ten letters, but such a short
  // window is not compared, while half the length, "abcde", still is. In the last row the longest
  // windows squeeze to nine of the ten letters, so 0.9 is the best they can reach.
  const Row rows[] = {
      {"victory", "victory", 1.0f},
      {"vic tory", "victory", 1.0f},          // a word split in two: the squeezed forms agree
      {"round 12 victory", "victory", 1.0f},  // the best window
      {"victor", "victory", 1.0f - 1.0f / 7},
      {"anything", "", 0.0f},
      {"ab", "abcdefghij", 0.0f},  // a 2-character window is too short for 10 characters
      {"abcde", "abcdefghij", 0.5f},
      {"defeat", "victory", 0.0f},
      // From the first word, windows stop growing after "a b c d e f g h i" (17 > 16 characters):
      // the whole line, whose squeezed form is the pattern, is never compared.
      {"a b c d e f g h i j", "abcdefghij", 0.9f},
  };
  for (const auto& row : rows)
    EXPECT_NEAR(best_similarity(row.line, row.pattern), row.score, 1e-6) << row.line << " / " << row.pattern;
  // Two empty strings count as equal. Without this case the formula would divide by a length of
  // zero.
  EXPECT_EQ(normalized_levenshtein(U"", U""), 1.0f);
  // "kitten" becomes "sitting" in three edits, and the longer word has seven letters.
  EXPECT_NEAR(normalized_levenshtein(U"kitten", U"sitting"), 1.0f - 3.0f / 7, 1e-6);
}

TEST(OcrText, RegionPreparation) {
  const vision::GrayImage region{4, 2, {100, 200, 100, 200, 100, 200, 100, 200}};
  const auto same = prepare_region(region, {1.0f, false, std::nullopt});
  // With scale 1, no inversion and no threshold the picture passes through unchanged, pixel for
  // pixel.
  EXPECT_EQ(same, region);
  const auto bw = prepare_region(region, {1.0f, true, std::uint8_t{128}});
  EXPECT_EQ(bw.pixels, (std::vector<std::uint8_t>{255, 0, 255, 0, 255, 0, 255, 0}));  // 100 → 155 → 255, 200 → 55 → 0
  // 4 × 0.1 and 2 × 0.1 would both round to zero; each side is kept at one pixel or more so that
  // the result is never an empty picture.
  const auto tiny = prepare_region(region, {0.1f, false, std::nullopt});
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.height, 1u);
  const auto doubled = prepare_region(region, {2.0f, false, std::nullopt});
  EXPECT_EQ(doubled.width, 8u);
  EXPECT_EQ(doubled.height, 4u);
  const vision::GrayImage flat{3, 3, std::vector<std::uint8_t>(9, 77)};
  // 3 × 2.5 is 7.5, rounded to 8 per side, hence 64 pixels. A flat picture has to stay flat, edges
  // included, so the resize weights must add up to one at the border as well.
  EXPECT_EQ(prepare_region(flat, {2.5f, false, std::nullopt}).pixels, std::vector<std::uint8_t>(64, 77));
}

pack::OcrPattern text(std::string t) { return pack::OcrPattern{pack::OcrPattern::Text{std::move(t)}}; }
// The compiled result is taken without a check, so r must be a pattern that compiles.
pack::OcrPattern regex(std::string_view r) { return pack::OcrPattern{pack::OcrPattern::Pattern{*pack::Regex::compile(r)}}; }

TEST(OcrText, PatternChoice) {
  // The lines are raw recogniser output. Regexes see them as they are, capitals included, while
  // plain texts are compared in their normalised form.
  const std::vector<std::string> lines{"ROUND 12", "VICTORY!"};
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::vector<pack::OcrPattern> patterns;
    float min_similarity;
    std::optional<float> score;
    templates::Captures captures;
  };
  // A group that took no part, such as "never", is absent from the captures rather than empty.
  // "victorx" scores about 0.86 and loses to the regex, which counts as 1.0 and brings its capture
  // along. On a tie the earlier pattern stays, so "round 12" wins with no captures. Without lines
  // even "x*", which matches an empty string, finds nothing.
  const Row rows[] = {
      {"capitals and a mark against a lower-case text", lines, {text("victory")}, 0.8f, 1.0f, {}},
      {"below the minimum", lines, {text("defeat")}, 0.8f, std::nullopt, {}},
      {"a regex with a group that took no part",
       lines,
       {regex(R"(ROUND (?<round>\d+)|(?<never>x))")},
       0.8f,
       1.0f,
       {{"round", "12"}}},
      {"the first line a regex matches", {"ROUND 3", "ROUND 4"}, {regex(R"(ROUND (?<round>\d))")}, 0.8f, 1.0f, {{"round", "3"}}},
      {"a later regex never displaces an earlier 1.0",
       lines,
       {text("round 12"), regex(R"((?<x>VICTORY))")},
       0.8f,
       1.0f,
       {}},
      {"a better later pattern wins", lines, {text("victorx"), regex(R"((?<x>VICTORY))")}, 0.5f, 1.0f, {{"x", "VICTORY"}}},
      {"no lines", {}, {text("victory"), regex("x*")}, 0.0f, std::nullopt, {}},
  };
  for (const auto& row : rows) {
    const auto best = evaluate_detector(row.lines, row.patterns, row.min_similarity);
    // Both sides must agree on whether there is a match before either score is read below.
    ASSERT_EQ(best.has_value(), row.score.has_value()) << row.name;
    if (!best) continue;
    EXPECT_NEAR(best->score, *row.score, 1e-6) << row.name;
    EXPECT_EQ(best->captures, row.captures) << row.name;
  }
}

}  // namespace
}  // namespace ovist_events::ocr

namespace ovist_events::pack {
namespace {

TEST(EventRender, KindsFieldsAndTheFirstFailure) {
  using templates::Captures;
  // Shorthand for a parsed template; the text must be valid, because the result is dereferenced at
  // once.
  const auto t = [](std::string_view s) { return *templates::check_format(s); };
  const Captures captures{{"round", " 7 "}, {"map", "Dust"}, {"word", "x1"}};
  // A row sets either out or fault. The loop decides by fault, so out may stay empty just where a
  // fault is given.
  struct Row {
    EventTemplate in;
    std::optional<engine::ObservationKind> out;
    const char* fault;
  };
  namespace games = ovist_protocol::games;
  namespace observed = engine::observed;
  // Captures are trimmed on the way in: " 7 " gives the number 7 and the text "7-0". A scene name
  // is not a template, so "lobby{x}" comes out unchanged. The custom event has a valid name, yet
  // the missing capture in its second field fails the whole event and nothing partial is returned.
  const Row rows[] = {
      {{EventTemplate::RoundEnd{NumberTemplate{std::string("round")}, true}}, observed::RoundEnd{7, true}, nullptr},
      {{EventTemplate::MatchStart{t("on {map}"), std::nullopt}}, observed::MatchStart{"on Dust", std::nullopt}, nullptr},
      {{EventTemplate::MatchEnd{ResultTemplate{ResultTemplate::Won{t("{round}-0")}}}},
       observed::MatchEnd{games::MatchResult(games::Won{"7-0"})},
       nullptr},
      {{EventTemplate::MatchEnd{ResultTemplate{ResultTemplate::Placed{NumberTemplate{std::uint32_t{1}}, NumberTemplate{std::string("round")}}}}},
       observed::MatchEnd{games::MatchResult(games::Placed{1, 7})},
       nullptr},
      {{EventTemplate::Kill{std::nullopt, std::nullopt}}, observed::Kill{false, std::nullopt}, nullptr},
      {{EventTemplate::Scene{"lobby{x}"}}, observed::Scene{"lobby{x}"}, nullptr},
      {{EventTemplate::Custom{t("c"), t("{missing}")}}, std::nullopt, "capture `missing` is missing"},
      {{EventTemplate::RoundStart{NumberTemplate{std::string("word")}}}, std::nullopt,
       "capture `word` = \"x1\" is not a whole number"},
  };
  for (const auto& row : rows) {
    const auto got = render(row.in, captures);
    if (row.fault) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), row.fault);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      // The comparison is wrapped in EXPECT_TRUE, and the index of the variant tells on failure
      // which kind was produced.
      EXPECT_TRUE(*got == *row.out) << got->index();
    }
  }
}

}  // namespace
}  // namespace ovist_events::pack
