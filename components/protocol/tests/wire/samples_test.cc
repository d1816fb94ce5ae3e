// The sample generator behind the wire fixtures reaches every variant, also deep inside records,
// every enum name, and both forms of optional members and lists.
#include "wire/samples.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/api/api_error.h"
#include "protocol/api/command.h"
#include "protocol/api/response_body.h"
#include "protocol/status/daemon_event.h"
#include "protocol/status/recorder_status.h"

namespace ovist_protocol::wire {
namespace {

template <class T>
std::set<std::string> all_tags() {
  std::set<std::string> out;
  for (std::string_view tag : json::VariantTags<typename T::Variants>::names) out.emplace(tag);
  return out;
}

template <class T>
std::set<std::string> tags_of(const std::vector<T>& values) {
  std::set<std::string> out;
  for (const T& v : values) out.emplace(v.tag());
  return out;
}

TEST(WireSamples, TopLevelTypesTakeEveryVariant) {
  EXPECT_EQ(tags_of(samples<status::DaemonEvent>()), all_tags<status::DaemonEvent>());
  EXPECT_EQ(tags_of(samples<api::ResponseBody>()), all_tags<api::ResponseBody>());
  EXPECT_EQ(tags_of(samples<api::Command>()), all_tags<api::Command>());
}

// Problem inside PauseReason inside RecorderState inside RecorderStatus.
TEST(WireSamples, NestedTaggedValuesTakeEveryVariant) {
  std::set<std::string> states, reasons, paused_problems, listed_problems;
  for (const auto& s : samples<status::RecorderStatus>()) {
    states.emplace(s.state.tag());
    for (const auto& p : s.problems) listed_problems.emplace(p.tag());
    const auto* paused = s.state.get<status::RecorderState::Paused>();
    if (!paused) continue;
    reasons.emplace(paused->reason.tag());
    if (const auto* p = paused->reason.get<status::PauseReason::Problem>()) paused_problems.emplace(p->problem.tag());
  }
  EXPECT_EQ(states, all_tags<status::RecorderState>());
  EXPECT_EQ(reasons, all_tags<status::PauseReason>());
  EXPECT_EQ(paused_problems, all_tags<status::Problem>());
  EXPECT_EQ(listed_problems, all_tags<status::Problem>());
}

TEST(WireSamples, EveryEnumNameAppears) {
  std::set<std::string> codes;
  for (const auto& e : samples<api::ApiError>()) codes.emplace(json::enum_name(e.code));
  const auto names = json::enum_table<api::ErrorCode>().names;
  EXPECT_EQ(codes, std::set<std::string>(names.begin(), names.end()));
}

TEST(WireSamples, OptionalsAndListsTakeBothForms) {
  bool named = false, unnamed = false, no_problems = false, problems = false;
  for (const auto& s : samples<status::RecorderStatus>()) {
    (s.computer_name ? named : unnamed) = true;
    (s.problems.empty() ? no_problems : problems) = true;
  }
  EXPECT_TRUE(named && unnamed);
  EXPECT_TRUE(no_problems && problems);
  // A null-written optional inside a variant.
  bool until = false, no_until = false;
  for (const auto& e : samples<status::DaemonEvent>())
    if (const auto* d = e.get<status::DaemonEvent::DerivativesUpdated>()) (d->until ? until : no_until) = true;
  EXPECT_TRUE(until && no_until);
}

TEST(WireSamples, SampleTextsAndIdsDiffer) {
  const auto events = samples<status::DaemonEvent>();
  std::set<std::string> texts;
  std::size_t clips = 0;
  for (const auto& e : events)
    if (const auto* c = e.get<status::DaemonEvent::ClipsDeleted>()) {
      for (const auto& id : c->clip_ids) texts.insert(id.to_string());
      clips += c->clip_ids.size();
    }
  EXPECT_GT(clips, 1u);
  EXPECT_EQ(texts.size(), clips);
}

// The manifest lists what the generator met, tags in declaration order.
TEST(WireSamples, ManifestListsTagsInOrder) {
  samples<status::RecorderStatus>();
  const auto& m = manifest();
  ASSERT_TRUE(m.contains("Problem"));
  EXPECT_EQ(m.at("Problem").front(), "noHardwareEncoder");
  EXPECT_EQ(m.at("Problem").size(), std::variant_size_v<status::Problem::Variants>);
  ASSERT_TRUE(m.contains("BufferState"));
  EXPECT_EQ(m.at("BufferState"), (std::vector<std::string>{"open", "paused"}));
}

TEST(WireSamples, NoMemberListIsCut) {
  samples<status::DaemonEvent>();
  samples<api::ResponseBody>();
  samples<api::Command>();
  EXPECT_EQ(cut_members(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovist_protocol::wire
