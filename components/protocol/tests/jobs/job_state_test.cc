// Job records, their states and placements: written forms and reading rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/jobs/job.h"
#include "protocol/jobs/job_state.h"
#include "protocol/jobs/placement.h"
#include "support/read_faults.h"

namespace ovist_protocol::jobs {
namespace {

// Must stay a valid UUID, as the placement test parses it and dereferences the result unchecked.
// Being constexpr, it is ready before kJob is built from it during start-up.
constexpr std::string_view kJobUuid = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";

// Works on its own copy and replaces marks until none is left. The loop ends because the UUID it
// puts in has no "@ID" of its own.
std::string job_with_uuid(std::string text) {
  for (auto at = text.find("@ID"); at != std::string::npos; at = text.find("@ID")) text.replace(at, 3, kJobUuid);
  return text;
}

using ovist_protocol::testing::fault_of;
using ovist_protocol::testing::value_fault_of;

// Serves states, placements and whole jobs alike; the test that uses a row decides whether its
// second text is an output or a message.
struct StateCase {
  std::string text;
  std::string want;  // the written form, or the fault message
};

TEST(JobState, ReadsAndWritesBack) {
  // Members of other states are dropped without a look at their type, so "error":1 passes on a
  // cancelled job. A done state without output is written with an explicit null, and progress 1
  // comes back as 1.0 because it is stored as a float.
  const StateCase cases[] = {
      {R"({"type":"queued"})", R"({"type":"queued"})"},
      {R"({"type":"queued","progress":0.5})", R"({"type":"queued"})"},
      {R"({"progress":0.25,"type":"running"})", R"({"type":"running","progress":0.25})"},
      {R"({"type":"running","progress":1})", R"({"type":"running","progress":1.0})"},
      {R"({"type":"done"})", R"({"type":"done","output":null})"},
      {R"({"type":"done","output":null})", R"({"type":"done","output":null})"},
      {R"({"output":"C:\\clips\\a.mp4","type":"done"})", R"({"type":"done","output":"C:\\clips\\a.mp4"})"},
      {R"({"type":"failed","error":"cut: no segment","x":[1]})", R"({"type":"failed","error":"cut: no segment"})"},
      {R"({"type":"cancelled","error":1})", R"({"type":"cancelled"})"},
      {"{\"type\":\"queued\"}\n \t\r", R"({"type":"queued"})"},
  };
  for (const auto& c : cases) {
    auto s = json::from_json<JobState>(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().display();
    EXPECT_EQ(json::to_json(*s), c.want) << c.text;
    // Reads the same text by way of json::Value, where members are buffered first, and expects an
    // equal state.
    auto again = json::from_value<JobState>(*json::from_json<json::Value>(c.text));
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(*again, *s) << c.text;
  }
}

TEST(JobState, RefusesBadForms) {
  // Null is judged per member: a done job's output may be null, but a failed job's error and a
  // running job's progress may not. A second object after the first counts as trailing characters,
  // so one text holds one state.
  const StateCase cases[] = {
      {R"("queued")", R"(invalid type: string "queued", expected internally tagged enum JobState)"},
      {"null", "invalid type: null, expected internally tagged enum JobState"},
      {"3", "invalid type: integer `3`, expected internally tagged enum JobState"},
      {R"({"type":"Running","progress":1})",
       "unknown variant `Running`, expected one of `queued`, `running`, `done`, `failed`, `cancelled`"},
      {R"({"type":"Done"})", "unknown variant `Done`, expected one of `queued`, `running`, `done`, `failed`, `cancelled`"},
      {R"({"progress":1})", "missing field `type`"},
      {R"({"type":"queued","type":"queued"})", "duplicate field `type`"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":"running"})", "missing field `progress`"},
      {R"({"type":"running","progress":null})", "invalid type: null, expected f32"},
      {R"({"type":"running","progress":"1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"type":"running","progress":0.1,"progress":0.2})", "duplicate field `progress`"},
      {R"({"type":"failed"})", "missing field `error`"},
      {R"({"type":"failed","error":null})", "invalid type: null, expected a string"},
      {R"({"type":"done","output":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"queued"}{"type":"queued"})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<JobState>(c.text), c.want) << c.text;
  // The buffered reader gives the same messages.
  EXPECT_EQ(value_fault_of<JobState>(R"("queued")"), cases[0].want);
  EXPECT_EQ(value_fault_of<JobState>(R"({"type":"running"})"), "missing field `progress`");
}

// JSON has no way to write NaN, so null takes its place. This works in one direction only: the
// reader refuses a null progress, so such a state can't be read back from its own output.
TEST(JobState, NonFiniteProgressIsWrittenAsNull) {
  JobState s{JobState::Running{std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(json::to_json(s), R"({"type":"running","progress":null})");
}

// Finished means that the job has ended, not that it succeeded: failed and cancelled count as well
// as done.
TEST(JobState, FinishedStates) {
  EXPECT_FALSE(JobState{JobState::Queued{}}.is_finished());
  EXPECT_FALSE(JobState{JobState::Running{0.5f}}.is_finished());
  EXPECT_TRUE(JobState{JobState::Done{}}.is_finished());
  EXPECT_TRUE(JobState{JobState::Failed{"x"}}.is_finished());
  EXPECT_TRUE(JobState{JobState::Cancelled{}}.is_finished());
}

TEST(Placement, ReadsAndWritesBack) {
  // A deviceId on a local placement is dropped and doesn't turn up in the output; only storageBox
  // writes one.
  const StateCase cases[] = {
      {R"({"type":"local"})", R"({"type":"local"})"},
      {R"({"type":"local","deviceId":"@ID"})", R"({"type":"local"})"},
      {R"({"deviceId":"@ID","type":"storageBox"})", R"({"type":"storageBox","deviceId":"@ID"})"},
      {R"({"type":"cloud","x":{}})", R"({"type":"cloud"})"},
      {"{\"type\":\"cloud\"} \n", R"({"type":"cloud"})"},
  };
  for (const auto& c : cases) {
    auto p = json::from_json<Placement>(job_with_uuid(c.text));
    ASSERT_TRUE(p) << c.text << ": " << p.error().display();
    EXPECT_EQ(json::to_json(*p), job_with_uuid(c.want));
  }
  Placement box{Placement::StorageBox{*DeviceId::parse(kJobUuid)}};
  // Pretty output indents by two spaces, puts one space after the colon and ends without a line
  // break.
  EXPECT_EQ(json::to_json_pretty(box), job_with_uuid("{\n  \"type\": \"storageBox\",\n  \"deviceId\": \"@ID\"\n}"));
}

TEST(Placement, RefusesBadForms) {
  // The device id is required for storageBox, and null doesn't count as leaving it out: the two
  // give different messages.
  const StateCase cases[] = {
      {R"("local")", R"(invalid type: string "local", expected internally tagged enum Placement)"},
      {R"({"type":"Local"})", "unknown variant `Local`, expected one of `local`, `storageBox`, `cloud`"},
      {R"({"type":"Cloud"})", "unknown variant `Cloud`, expected one of `local`, `storageBox`, `cloud`"},
      {R"({"deviceId":"@ID"})", "missing field `type`"},
      {R"({"type":"storageBox"})", "missing field `deviceId`"},
      {R"({"type":"storageBox","deviceId":null})", "invalid type: null, expected a formatted UUID string"},
      {R"({"type":"storageBox","deviceId":"@ID","deviceId":"@ID"})", "duplicate field `deviceId`"},
      {R"({"type":"local"}x)", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<Placement>(job_with_uuid(c.text)), c.want) << c.text;
  EXPECT_TRUE(fault_of<Placement>(R"({"type":"storageBox","deviceId":"nope"})").starts_with("UUID parsing failed: "));
}

// A complete job in canonical form, with its marks already replaced, which the tests below compare
// with or take apart. The createdAt of -1 shows that times may be negative.
const std::string kJob = job_with_uuid(
    R"({"id":"@ID","spec":{"type":"thumbnail","clipId":"@ID","at":1500000},"placement":{"type":"local"},)"
    R"("state":{"type":"done","output":"/clips/t.jpg"},"createdAt":-1,"updatedAt":1700000000000})");

TEST(Job, ReadsInAnyOrderAndWritesInDeclarationOrder) {
  auto job = json::from_value<Job>(*json::from_json<json::Value>(kJob));
  ASSERT_TRUE(job) << job.error().display();
  EXPECT_EQ(json::to_json(*job), kJob);
  EXPECT_EQ(job->created_at.value, -1);
  ASSERT_TRUE(job->state.is<JobState::Done>());

  // Members are out of order at the outer level and inside state and spec, and one is unknown. The
  // result must still equal the job read from the ordered text.
  const std::string shuffled = job_with_uuid(
      R"({"updatedAt":1700000000000,"state":{"output":"/clips/t.jpg","type":"done"},"extra":null,)"
      R"("placement":{"type":"local"},"createdAt":-1,"spec":{"at":1500000,"clipId":"@ID","type":"thumbnail"},"id":"@ID"})");
  auto again = json::from_json<Job>(shuffled);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, *job);

  const std::string pretty = json::to_json_pretty(*job);
  EXPECT_TRUE(pretty.starts_with("{\n  \"id\": \"")) << pretty;
  // Nested objects go in by two more spaces, and the spec's type still comes first.
  EXPECT_NE(pretty.find("\n  \"spec\": {\n    \"type\": \"thumbnail\",\n"), std::string::npos) << pretty;
  EXPECT_EQ(*json::from_json<Job>(pretty), *job);
}

TEST(Job, RefusesBadForms) {
  // Gives kJob as text with one outer member removed. It edits a freshly parsed value, so kJob
  // itself stays whole for the other rows.
  auto without = [](std::string_view member) {
    auto v = *json::from_json<json::Value>(kJob);
    // Refers into v, which is why the parsed value is kept in a named variable until it is written
    // out.
    auto& members = *v.get<json::Object>();
    std::erase_if(members, [&](const auto& m) { return m.first == member; });
    return json::to_json(v);
  };
  // Swaps the value of one outer member and keeps its place. The new value is itself JSON text, so
  // a string has to bring its own quotes, as "queued" does below; a name that matches nothing
  // leaves the job unchanged.
  auto replaced = [](std::string_view member, std::string_view value) {
    auto v = *json::from_json<json::Value>(kJob);
    for (auto& m : *v.get<json::Object>())
      if (m.first == member) m.second = *json::from_json<json::Value>(value);
    return json::to_json(v);
  };
  // 9223372036854775808 is one above the largest i64, so it fails as an integer out of range,
  // while 1.5 fails by type. The last row cuts the closing brace off kJob and adds a second id as
  // text, which without and replaced can't do.
  const StateCase cases[] = {
      {without("updatedAt"), "missing field `updatedAt`"},
      {without("spec"), "missing field `spec`"},
      {"[]", "invalid length 0, expected struct Job with 6 elements"},
      {"\"job\"", R"(invalid type: string "job", expected struct Job)"},
      {replaced("createdAt", "1.5"), "invalid type: floating point `1.5`, expected i64"},
      {replaced("createdAt", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {replaced("createdAt", "null"), "invalid type: null, expected i64"},
      {replaced("state", R"("queued")"), R"(invalid type: string "queued", expected internally tagged enum JobState)"},
      {kJob.substr(0, kJob.size() - 1) + R"(,"id":"@ID"})", "duplicate field `id`"},
  };
  // Only the row with the second id still has a mark to replace; the others pass through
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(value_fault_of<Job>(job_with_uuid(c.text)), c.want) << c.text;
  // The first missing member in declaration order is named.
  auto v = *json::from_json<json::Value>(without("id"));
  // Now both id and state are gone, so the message shows which of the two is checked first.
  std::erase_if(*v.get<json::Object>(), [](const auto& m) { return m.first == "state"; });
  EXPECT_EQ(value_fault_of<Job>(json::to_json(v)), "missing field `id`");
}

}  // namespace
}  // namespace ovist_protocol::jobs
