// The kill calibration document.
#include "protocol/games/kill_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "read_helpers.h"

namespace ovist_protocol::games::testing {
namespace {

// Stores per-game kill samples as JSON, reads them back and limits how many are kept. numbered
// makes count samples without confidences, whose server kills run upward from the given start, so
// numbered(40, 3) yields 40, 41 and 42 and a sample's number shows its age. The tests build
// documents in memory, pass them through write_calibrations and read_calibrations, and compare
// text or values. Trimming and the removal of non-finite scores are both expected from append.
std::vector<KillSample> numbered(std::uint32_t from, std::uint32_t count) {
  std::vector<KillSample> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back({{}, from + i});
  return out;
}

TEST(KillCalibration, DocumentWritesGamesInByteOrder) {
  KillCalibrations doc;
  EXPECT_EQ(write_calibrations(doc), "{}");
  // The games are added out of order on purpose. Byte order puts upper case before lower case, so
  // Zeta comes ahead of cs2 and valorant.
  doc["valorant"].samples = {{{0.5F, 1.0F}, 2}};
  doc["Zeta"].samples = {};
  doc["cs2"].samples = {{{}, 0}};
  const std::string text = write_calibrations(doc);
  EXPECT_EQ(text, R"({"Zeta":{"samples":[]},"cs2":{"samples":[{"confidences":[],"serverKills":0}]},)"
                  R"("valorant":{"samples":[{"confidences":[0.5,1.0],"serverKills":2}]}})");
  auto back = read_calibrations(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, doc);
  auto empty = read_calibrations(" {} ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(KillCalibration, ReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view written;  // or the fault message
  };
  // A repeated game name replaces the earlier entry, but a repeated member inside a sample is a
  // fault. Samples may be two-element arrays, and an integer score is written back with a
  // fraction.
  const Case cases[] = {
      {R"({"g":{"samples":[{"serverKills":4294967295,"confidences":[1],"extra":0}]}})",
       R"({"g":{"samples":[{"confidences":[1.0],"serverKills":4294967295}]}})"},
      {R"({"g":{"samples":[]},"g":{"samples":[{"confidences":[],"serverKills":1}]}})",
       R"({"g":{"samples":[{"confidences":[],"serverKills":1}]}})"},
      {R"({"g":{"samples":[[[0.25],3]]}})", R"({"g":{"samples":[{"confidences":[0.25],"serverKills":3}]}})"},
      {R"({"g":{}})", "missing field `samples`"},
      {R"({"g":{"samples":[{"confidences":[]}]}})", "missing field `serverKills`"},
      {R"({"g":{"samples":[{"confidences":[],"serverKills":-1}]}})", "invalid value: integer `-1`, expected u32"},
      {R"({"g":{"samples":[{"confidences":[],"serverKills":4294967296}]}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"g":{"samples":[{"confidences":[],"serverKills":1.5}]}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"g":{"samples":[{"confidences":[null],"serverKills":1}]}})", "invalid type: null, expected f32"},
      {R"({"g":{"samples":[{"confidences":[],"confidences":[],"serverKills":1}]}})", "duplicate field `confidences`"},
      {R"({"g":{"samples":[[[0.25]]]}})", "invalid length 1, expected struct KillSample with 2 elements"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    auto r = read_calibrations(c.text);
    // One column serves both outcomes: the rewritten document if reading succeeds, the fault
    // message if it fails.
    EXPECT_EQ(r ? write_calibrations(*r) : r.error().message, c.written) << c.text;
  }
  EXPECT_FALSE(read_calibrations(R"({} {})"));
}

TEST(KillCalibration, AppendKeepsTheFortyMostRecent) {
  struct Case {
    std::uint32_t held;
    std::uint32_t added;
    std::size_t size;
    std::uint32_t oldest;  // serverKills of the first sample kept
  };
  // With 39 held and 3 added there are 42, so samples 0 and 1 go and 2 is the oldest. With 55 held
  // and 1 added, 16 of the 56 go. A single batch of 41 is trimmed in the same way.
  const Case cases[] = {{0, 3, 3, 0}, {39, 3, 40, 2}, {40, 0, 40, 0}, {55, 1, 40, 16}, {0, 41, 40, 1}};
  for (const Case& c : cases) {
    // The held samples are set directly, which lets a case start above the limit, as the one with
    // 55 does.
    KillCalibration cal{numbered(0, c.held)};
    cal.append(numbered(c.held, c.added));
    ASSERT_EQ(cal.samples.size(), c.size) << c.held << "+" << c.added;
    EXPECT_EQ(cal.samples.front().server_kills, c.oldest);
    // Samples are numbered from zero, so the newest is the total minus one. This needs at least
    // one sample in each case, or the unsigned subtraction would wrap.
    EXPECT_EQ(cal.samples.back().server_kills, c.held + c.added - 1);
  }
  // Reading does not trim.
  KillCalibrations doc{{"g", KillCalibration{numbered(0, 55)}}};
  auto back = read_calibrations(write_calibrations(doc));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("g").samples.size(), 55u);
}

TEST(KillCalibration, NonFiniteScoresNeverReachTheStoredDocument) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  KillCalibrations doc;
  // Only the non-finite scores are dropped. The sample stays with its server kills even when no
  // score is left, as in the second one.
  doc["cs2"].append({{{0.9F, std::nanf(""), 0.4F}, 2}, {{kInf, -kInf}, 1}});
  doc["valorant"].append({{{0.7F}, 1}});
  ASSERT_EQ(doc["cs2"].samples.size(), 2u);
  EXPECT_EQ(doc["cs2"].samples[0].confidences, (std::vector<float>{0.9F, 0.4F}));
  EXPECT_TRUE(doc["cs2"].samples[1].confidences.empty());
  EXPECT_EQ(doc["cs2"].samples[1].server_kills, 1u);

  // JSON has no number for NaN or infinity, and the reader refuses null as a score, so a stored
  // document could not hold them. NaN would also defeat the equality check, as it never equals
  // itself.
  auto back = read_calibrations(write_calibrations(doc));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, doc);
}

}  // namespace
}  // namespace ovist_protocol::games::testing
