// Job specs with their export pieces, presets and save methods.
#include <gtest/gtest.h>

#include <string>

#include "protocol/jobs/job_spec.h"
#include "support/read_faults.h"

namespace ovist_protocol::jobs {
namespace {

// Stands in for every "@ID" mark in the tables below. It has to be a well-formed UUID, since the
// id readers refuse other text.
constexpr std::string_view kUuid = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";

// Replaces each "@ID" in its own copy of the text. The search restarts from the front each time,
// which ends only because the inserted UUID doesn't contain the mark itself; the 3 is the mark's
// length.
std::string with_uuid(std::string text) {
  for (auto at = text.find("@ID"); at != std::string::npos; at = text.find("@ID")) text.replace(at, 3, kUuid);
  return text;
}

using ovist_protocol::testing::fault_of;

struct SpecCase {
  // May hold "@ID" marks, so it has to go through with_uuid before it is read.
  std::string text;
  std::string want;  // the written form, or the fault message
};

// One written form of every kind; each reads and writes back byte for byte.
const std::string kEveryKind[] = {
    R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":5000000},"precision":"exact","clipId":"@ID"})",
    R"({"type":"export","clipId":"@ID","preset":{"type":"fullQuality","codec":"hevc"},"ranges":[{"start":1,"end":2}]})",
    R"({"type":"export","clipId":"@ID","preset":{"type":"discord","maxMegabytes":4294967295},"ranges":[],)"
    R"("audio":[{"trackId":"game","gain":0.5,"mutes":[{"start":0,"end":10}]}]})",
    R"({"type":"export","clipId":"@ID","preset":{"type":"vertical"},"ranges":[],"audio":[]})",
    R"({"type":"exportSequence","pieces":[{"type":"session","sessionId":"@ID","range":{"start":0,"end":1}},)"
    R"({"type":"session","sessionId":"@ID","range":{"start":0,"end":1},"audio":[]},)"
    R"({"type":"clip","clipId":"@ID","range":null},{"type":"clip","clipId":"@ID","range":{"start":2,"end":3},)"
    R"("audio":[{"trackId":"mic","gain":1.0,"mutes":[]}]}],"preset":{"type":"gif","fps":15,"width":480}})",
    R"({"type":"thumbnail","clipId":"@ID","at":-20})",
    R"({"type":"detectHighlights","sessionId":"@ID"})",
    R"({"type":"replicate","sessionId":"@ID","to":{"type":"storageBox","deviceId":"@ID"}})",
    R"({"type":"filmstrip","source":{"type":"segment","sessionId":"@ID","seq":4294967295},)"
    R"("spec":{"interval":2000000,"tileHeight":90,"columns":10,"rows":10,"quality":80,"level":"storyboard"}})",
    R"({"type":"peaks","source":{"type":"clip","clipId":"@ID"},"spec":{"levels":[100,1000],"bits":"sixteen"}})",
    R"({"type":"pickThumbnail","clipId":"@ID","pick":{"focus":null,"avoid":[]}})",
    R"({"type":"pickPoster","sessionId":"@ID","seq":0,"pick":{"focus":7,"avoid":[{"start":0,"end":3}]}})",
    R"({"type":"accountArchive","archiveId":"@ID"})",
    R"({"type":"saveSession","sessionId":"@ID","method":{"type":"download"}})",
    R"({"type":"saveSession","sessionId":"@ID","method":{"type":"cloudExport","quality":{"type":"vertical"}}})",
};

// Each text is already in canonical form, with members in written order, so any change to order,
// naming or number format shows up here. The export rows tell missing audio from an empty audio
// list, and both must survive the trip. The largest u32, 4294967295, appears for maxMegabytes and
// seq to show that the full range is kept.
TEST(JobSpec, EveryKindWritesBackByteForByte) {
  for (const auto& text : kEveryKind) {
    // Expanded once and used for reading as well as for comparing, because the output holds real
    // ids and not marks.
    const std::string full = with_uuid(text);
    auto spec = json::from_json<JobSpec>(full);
    // Stops the test on a failed read, since the lines below dereference the result.
    ASSERT_TRUE(spec) << text << ": " << spec.error().display();
    EXPECT_EQ(json::to_json(*spec), full);
    // Takes the second way in, from an already parsed json::Value. Both ways must give an equal
    // spec, or a job would depend on how it was read.
    auto from_value = json::from_value<JobSpec>(*json::from_json<json::Value>(full));
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, *spec);
    // Indented output has different bytes, so here the specs are compared and not the texts.
    EXPECT_EQ(*json::from_json<JobSpec>(json::to_json_pretty(*spec)), *spec) << text;
  }
}

// Input may vary where output may not: each pair holds an accepted text and the single form it is
// written back in. A spec that is read and saved again therefore may not match its source text
// byte for byte.
TEST(JobSpec, ReadsLooseFormsAndWritesTheCanonicalOne) {
  // Optional members differ in how none is written: a clip piece without a range gets
  // "range":null, while absent audio is left out altogether. The nested tag 2 counts from zero
  // through fullQuality, discord, vertical and gif, so it selects vertical, and the malformed fps
  // beside it is skipped because vertical has no such member.
  const SpecCase cases[] = {
      // The tag anywhere; other kinds' members and unknown ones dropped.
      {R"({"at":3,"sessionId":"@ID","clipId":"@ID","zzz":{"a":[]},"type":"thumbnail"})",
       R"({"type":"thumbnail","clipId":"@ID","at":3})"},
      // No audio and null audio are both none, and none is left out.
      {R"({"type":"export","clipId":"@ID","preset":{"type":"vertical"},"ranges":[]})",
       R"({"type":"export","clipId":"@ID","preset":{"type":"vertical"},"ranges":[]})"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"vertical"},"ranges":[],"audio":null})",
       R"({"type":"export","clipId":"@ID","preset":{"type":"vertical"},"ranges":[]})"},
      // Precision in its one-member object form.
      {R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":1},"precision":{"exact":null},"clipId":"@ID"})",
       R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":1},"precision":"exact","clipId":"@ID"})"},
      // Pieces: clip without range or audio; session with null audio.
      {R"({"preset":{"width":1,"fps":2,"type":"gif"},"type":"exportSequence","pieces":[{"clipId":"@ID","type":"clip"},)"
       R"({"type":"session","audio":null,"range":{"start":0,"end":1},"sessionId":"@ID"}]})",
       R"({"type":"exportSequence","pieces":[{"type":"clip","clipId":"@ID","range":null},)"
       R"({"type":"session","sessionId":"@ID","range":{"start":0,"end":1}}],"preset":{"type":"gif","fps":2,"width":1}})"},
      // Members-less variants ignore whatever else they hold; a nested tag may be an index.
      {R"({"type":"saveSession","sessionId":"@ID","method":{"type":"cloudExport","quality":{"type":2,"fps":[]}}})",
       R"({"type":"saveSession","sessionId":"@ID","method":{"type":"cloudExport","quality":{"type":"vertical"}}})"},
      {R"({"type":"saveSession","sessionId":"@ID","method":{"quality":1,"type":"download"}})",
       R"({"type":"saveSession","sessionId":"@ID","method":{"type":"download"}})"},
      // Derivative members with their defaults.
      {R"({"type":"filmstrip","source":{"seq":1,"type":"segment","sessionId":"@ID"},)"
       R"("spec":{"interval":1,"tileHeight":2,"columns":3,"rows":4,"quality":5,"width":9}})",
       R"({"type":"filmstrip","source":{"type":"segment","sessionId":"@ID","seq":1},)"
       R"("spec":{"interval":1,"tileHeight":2,"columns":3,"rows":4,"quality":5,"level":"strip"}})"},
      {R"({"type":"pickThumbnail","clipId":"@ID","pick":{}})",
       R"({"type":"pickThumbnail","clipId":"@ID","pick":{"focus":null,"avoid":[]}})"},
      {"{\"type\":\"detectHighlights\",\"sessionId\":\"@ID\"}  \r\n", R"({"type":"detectHighlights","sessionId":"@ID"})"},
  };
  for (const auto& c : cases) {
    auto spec = json::from_json<JobSpec>(with_uuid(c.text));
    ASSERT_TRUE(spec) << c.text << ": " << spec.error().display();
    // Both columns carry marks, so the wanted text is expanded as well.
    EXPECT_EQ(json::to_json(*spec), with_uuid(c.want)) << c.text;
  }
}

// Compares whole messages, so the rows also fix which fault is reported when a text has several. A
// cut with clipId given twice and sessionId missing reports the duplicate, so repeats are noticed
// before absences.
TEST(JobSpec, RefusesBadForms) {
  // Must list the kinds in the same order as the reader's message. Adding, renaming or moving a
  // job kind means changing this list too.
  const std::string kTags =
      "one of `cut`, `export`, `exportSequence`, `thumbnail`, `detectHighlights`, `replicate`, `filmstrip`, "
      "`peaks`, `pickThumbnail`, `pickPoster`, `accountArchive`, `saveSession`";
  // The order matters for tags given as numbers as well: four presets make 0 to 3 valid, so index
  // 4 is refused.
  const std::string kPresets = "one of `fullQuality`, `discord`, `vertical`, `gif`";
  // One complete member without the outer braces. Rows that use it close the object themselves,
  // which leaves each of them with only its intended fault.
  const std::string vertical = R"("preset":{"type":"vertical"})";
  // Variant names are matched by exact case, so "Cut", "Exact" and "Gif" are unknown, and so is
  // the snake case export_sequence. Numbers must fit their type: 4294967296 is one more than a u32
  // can hold, and 8.5 fails as a floating point value. A session piece needs a real range, so null
  // is refused there, although a clip piece accepts it.
  const SpecCase cases[] = {
      {R"("cut")", R"(invalid type: string "cut", expected internally tagged enum JobSpec)"},
      {"null", "invalid type: null, expected internally tagged enum JobSpec"},
      {R"({"type":"Cut"})", "unknown variant `Cut`, expected " + kTags},
      {R"({"type":"export_sequence"})", "unknown variant `export_sequence`, expected " + kTags},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"clipId":"@ID"})", "missing field `type`"},
      {R"({"type":"cut","type":"cut"})", "duplicate field `type`"},
      {R"({"type":"cut","range":{"start":0,"end":1},"precision":"exact"})", "missing field `sessionId`"},
      {R"({"type":"cut","clipId":"@ID","clipId":"@ID"})", "duplicate field `clipId`"},
      {R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":1},"precision":"Exact","clipId":"@ID"})",
       "unknown variant `Exact`, expected `keyframe` or `exact`"},
      {R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":1},"precision":1,"clipId":"@ID"})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"type":"cut","sessionId":"@ID","range":{"start":0,"end":1},"precision":{"exact":null,"keyframe":null},"clipId":"@ID"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"thumbnail","clipId":"@ID","at":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"thumbnail","clipId":"@ID","at":"1"})", R"(invalid type: string "1", expected i64)"},
      {R"({"type":"pickPoster","sessionId":"@ID","seq":-1,"pick":{}})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"pickPoster","sessionId":"@ID","seq":4294967296,"pick":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"replicate","sessionId":"@ID","to":"local"})",
       R"(invalid type: string "local", expected internally tagged enum Placement)"},
      {R"({"type":"export","clipId":"@ID",)" + vertical + "}", "missing field `ranges`"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"Gif"},"ranges":[]})",
       "unknown variant `Gif`, expected " + kPresets},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"discord","maxMegabytes":-1},"ranges":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"discord","maxMegabytes":4294967296},"ranges":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"discord","maxMegabytes":8.5},"ranges":[]})",
       "invalid type: floating point `8.5`, expected u32"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"gif"},"ranges":[]})", "missing field `fps`"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"gif","fps":1,"fps":1},"ranges":[]})",
       "duplicate field `fps`"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":"fullQuality","codec":"h265"},"ranges":[]})",
       "unknown variant `h265`, expected one of `h264`, `hevc`, `av1`"},
      {R"({"type":"export","clipId":"@ID","preset":{"type":4},"ranges":[]})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"type":"exportSequence","pieces":[{"type":"session","sessionId":"@ID"}],)" + vertical + "}",
       "missing field `range`"},
      {R"({"type":"exportSequence","pieces":[{"type":"session"}],)" + vertical + "}", "missing field `sessionId`"},
      {R"({"type":"exportSequence","pieces":[{"type":"session","sessionId":"@ID","range":null}],)" + vertical + "}",
       "invalid type: null, expected struct MediaRange"},
      {R"({"type":"exportSequence","pieces":[{"type":"file"}],)" + vertical + "}",
       "unknown variant `file`, expected `session` or `clip`"},
      {R"({"type":"saveSession","sessionId":"@ID","method":{"type":"cloudExport"}})", "missing field `quality`"},
      {R"({"type":"saveSession","sessionId":"@ID","method":{"type":"upload"}})",
       "unknown variant `upload`, expected `download` or `cloudExport`"},
      {R"({"type":"saveSession","sessionId":"@ID","method":"download"})",
       R"(invalid type: string "download", expected internally tagged enum SessionSaveMethod)"},
      {R"({"type":"accountArchive","archiveId":"@ID"} x)", "trailing characters"},
  };
  // The wanted messages contain no ids, so only the input is expanded. The original text is
  // printed on failure, as it is shorter and matches the table.
  for (const auto& c : cases) EXPECT_EQ(fault_of<JobSpec>(with_uuid(c.text)), c.want) << c.text;
  // Only the start is compared: what follows the prefix describes the parse error itself, and this
  // test leaves its wording open.
  EXPECT_TRUE(fault_of<JobSpec>(R"({"type":"accountArchive","archiveId":"x"})").starts_with("UUID parsing failed: "));
}

// Fixes the words used for four job kinds, each a noun phrase that can be placed inside a longer
// sentence. Thumbnail jobs give an empty string, so a caller can tell by emptiness that there is
// no phrase for the kind.
TEST(JobSpec, EngineRefusalPhrases) {
  // Dereferenced without a check, which holds because kUuid is well formed.
  const SessionId session = *SessionId::parse(kUuid);
  EXPECT_EQ(JobSpec{JobSpec::DetectHighlights{session}}.unsupported_phrase(), "highlight detection");
  const JobSpec replicate{JobSpec::Replicate{session, Placement{Placement::Cloud{}}}};
  EXPECT_EQ(replicate.unsupported_phrase(), "replication");
  // The members are left at their defaults here and in the two checks below, as the expected
  // phrase belongs to the kind and needs no real id.
  EXPECT_EQ(JobSpec{JobSpec::AccountArchive{}}.unsupported_phrase(), "account archives");
  EXPECT_EQ(JobSpec{JobSpec::SaveSession{}}.unsupported_phrase(), "saving a whole session");
  EXPECT_EQ(JobSpec{JobSpec::Thumbnail{}}.unsupported_phrase(), "");
}

}  // namespace
}  // namespace ovist_protocol::jobs
