/*
 * Tests how daemon events are read and written as JSON. An event may arrive as an object with a
 * `type` member or as an array of the tag and its values, but it is written as an object in a
 * fixed member order. A table of tags and member names is paired by index with default events
 * built from the variant's own type list, and small helpers rewrite each written text into other
 * accepted or faulty forms. Further tests cover defaults, nulls, number ranges and nested faults,
 * comparing messages in full or by their start.
 */
#include "protocol/status/daemon_event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::round_trip;

// One event of every kind, each with its payload as the recorder builds it by default.
std::vector<DaemonEvent> one_of_each_kind() {
  std::vector<DaemonEvent> out;
  // Expands over the alternatives of the variant, so a new event type is included without an edit
  // here. The comma fold runs from left to right, which keeps the events in the variant's order.
  // Each payload must be default constructible.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (out.push_back(DaemonEvent{std::variant_alternative_t<I, DaemonEvent::Variants>{}}), ...);
  }(std::make_index_sequence<std::variant_size_v<DaemonEvent::Variants>>{});
  return out;
}

// The members of the object written as `text`.
json::Object members_of(const std::string& text) {
  // Text that cannot be parsed or is not an object gives an empty list. Callers that index into
  // the result therefore need the text of a written event.
  auto v = json::from_json<json::Value>(text);
  if (!v) return {};
  if (auto* o = v->get<json::Object>()) return std::move(*o);
  return {};
}

// The same event as the array of its tag and its members' values.
std::string positional_form(const std::string& object_text) {
  // Relies on `type` being the first member written, so its value lands in front as the tag:
  // `{"type":"openClip","clipId":"x"}` becomes `["openClip","x"]`.
  json::Array a;
  for (auto& [name, value] : members_of(object_text)) a.push_back(std::move(value));
  return json::to_json(json::Value(std::move(a)));
}

// The object form with `type` moved to the end and an unknown member in front.
std::string reordered_form(const std::string& object_text) {
  // Member 0 must exist and be the tag. The unknown member holds an array, so the reader has to
  // skip a nested value before it has seen which kind of event it is reading.
  auto members = members_of(object_text);
  json::Object out{{"extra", json::Value(json::Array{json::Value(true), json::Value("x")})}};
  for (std::size_t i = 1; i < members.size(); ++i) out.push_back(std::move(members[i]));
  out.push_back(std::move(members[0]));
  return json::to_json(json::Value(std::move(out)));
}

// Drops the member `name` from the object form.
std::string without(const std::string& object_text, std::string_view name) {
  auto members = members_of(object_text);
  std::erase_if(members, [&](const json::Member& m) { return m.first == name; });
  return json::to_json(json::Value(std::move(members)));
}

// `members` lists the payload names in written order without `type`, so its size is also the count
// the reader's length messages speak of. `variant` is the name used in those messages.
struct Kind {
  std::string tag;
  std::string variant;
  std::vector<std::string> members;
};

// The order must match the alternatives of `DaemonEvent::Variants`, because the test pairs both
// lists by index. A new event kind needs a row at the same position.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"status", "Status", {"status"}},
      {"sessionUpdated", "SessionUpdated", {"session"}},
      {"segmentSealed", "SegmentSealed", {"segment"}},
      {"gameEvent", "GameEvent", {"event"}},
      {"clipCreated", "ClipCreated", {"clip"}},
      {"clipUpdated", "ClipUpdated", {"clip"}},
      {"clipsDeleted", "ClipsDeleted", {"clipIds"}},
      {"sessionsDeleted", "SessionsDeleted", {"sessionIds"}},
      {"jobUpdated", "JobUpdated", {"job"}},
      {"settingsChanged", "SettingsChanged", {"settings"}},
      {"openClip", "OpenClip", {"clipId"}},
      {"hotkeyAction", "HotkeyAction", {"action"}},
      {"transferUpdated", "TransferUpdated", {"transfer"}},
      {"pcSettingsChanged", "PcSettingsChanged", {"settings"}},
      {"accountSettingsChanged", "AccountSettingsChanged", {"settings"}},
      {"cloudLinkChanged", "CloudLinkChanged", {"link"}},
      {"corvaneLinkChanged", "CorvaneLinkChanged", {"link"}},
      {"muteRangesChanged", "MuteRangesChanged", {"target", "ranges"}},
      {"volumesChanged", "VolumesChanged", {"volumes"}},
      {"installedGamesChanged", "InstalledGamesChanged", {"games", "scanning"}},
      {"audioLevels", "AudioLevels", {"tracks"}},
      {"audioTestUpdated", "AudioTestUpdated", {"test"}},
      {"derivativesUpdated", "DerivativesUpdated", {"owner", "kind", "until"}},
      {"uploadsChanged", "UploadsChanged", {"uploads"}},
  };
  return k;
}

// Gives the reader's wording for an array that is too short, with the singular for one member:
// `clipId` alone gives `with 1 element`, `owner`, `kind` and `until` give `with 3 elements`.
std::string length_text(const Kind& k) {
  std::size_t n = k.members.size();
  return "struct variant DaemonEvent::" + k.variant + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

TEST(DaemonEvent, EveryKindReadsInBothFormsAndWritesBackByteExact) {
  auto events = one_of_each_kind();
  // Must stop the test on a mismatch, since the loop indexes the table by event. Equal counts do
  // not prove equal order; the tag check in the loop does that.
  ASSERT_EQ(events.size(), kinds().size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Kind& k = kinds()[i];
    SCOPED_TRACE(k.tag);
    std::string text = json::to_json(events[i]);
    // `rfind` with position 0 tests for a prefix. The comma at its end also demands that at least
    // one member follows the tag.
    ASSERT_EQ(text.rfind("{\"type\":\"" + k.tag + "\",", 0), 0u) << text;
    std::vector<std::string> names;
    for (auto& m : members_of(text)) names.push_back(m.first);
    std::vector<std::string> expected{"type"};
    expected.insert(expected.end(), k.members.begin(), k.members.end());
    EXPECT_EQ(names, expected);

    EXPECT_EQ(round_trip<DaemonEvent>(text), text);
    // All three input forms must lead to the same text, so the form an event arrived in leaves no
    // trace.
    EXPECT_EQ(round_trip<DaemonEvent>(reordered_form(text)), text);
    EXPECT_EQ(round_trip<DaemonEvent>(positional_form(text)), text);

    // The tag alone, and one element too many.
    EXPECT_EQ(value_fault_of<DaemonEvent>("[\"" + k.tag + "\"]"), "invalid length 0, expected " + length_text(k));
    std::string longer = positional_form(text);
    // Puts the extra element just before the closing bracket: `["openClip","x"]` becomes
    // `["openClip","x",0]`. The tag is not counted, so the reader reports length 2 where 1 was
    // expected.
    longer.insert(longer.size() - 1, ",0");
    std::size_t n = k.members.size();
    EXPECT_EQ(value_fault_of<DaemonEvent>(longer),
              "invalid length " + std::to_string(n + 1) + ", expected " +
                  (n == 1 ? std::string("1 element in sequence") : std::to_string(n) + " elements in sequence"));

    // The first member missing, or given twice.
    const std::string& first = k.members[0];
    EXPECT_EQ(value_fault_of<DaemonEvent>(without(text, first)), "missing field `" + first + "`");
    auto twice = members_of(text);
    // Index 0 is the tag, so index 1 is the first payload member. It is repeated with the same
    // value, which shows that the repeat itself is the fault.
    twice.push_back(twice[1]);
    EXPECT_EQ(value_fault_of<DaemonEvent>(json::to_json(json::Value(std::move(twice)))), "duplicate field `" + first + "`");
  }
}

TEST(DaemonEvent, OpenClipPositionalAndCaseFaults) {
  std::string id = ClipId::generate().to_string();
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"(["openClip"])"),
            "invalid length 0, expected struct variant DaemonEvent::OpenClip with 1 element");
  EXPECT_EQ(round_trip<DaemonEvent>("[\"openClip\",\"" + id + "\"]"),
            "{\"type\":\"openClip\",\"clipId\":\"" + id + "\"}");
  EXPECT_EQ(value_fault_of<DaemonEvent>("[\"openClip\",\"" + id + "\",\"" + id + "\"]"),
            "invalid length 2, expected 1 element in sequence");
  // Member names are matched with case. `clipID` is skipped as unknown, so the fault is the
  // missing `clipId`.
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"openClip\",\"clipID\":\"" + id + "\"}"), "missing field `clipId`");
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"openClip","clipId":null})"),
            "invalid type: null, expected a formatted UUID string");
  // Only the start is compared, so the list of variants may grow without touching this check.
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"OpenClip"})").rfind("unknown variant `OpenClip`, expected one of `status`", 0),
            0u);
}

TEST(DaemonEvent, ListsAndDefaultedMembers) {
  EXPECT_EQ(round_trip<DaemonEvent>(R"({"type":"clipsDeleted","clipIds":[]})"), R"({"type":"clipsDeleted","clipIds":[]})");
  std::string id = SessionId::generate().to_string();
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"sessionsDeleted\",\"sessionIds\":\"" + id + "\"}"),
            "invalid type: string \"" + id + "\", expected a sequence");

  EXPECT_EQ(round_trip<DaemonEvent>(R"({"type":"installedGamesChanged","games":[]})"),
            R"({"type":"installedGamesChanged","games":[],"scanning":false})");
  // A trailing member with a default may also be left out of the array form; `scanning` then
  // becomes false.
  EXPECT_EQ(round_trip<DaemonEvent>(R"(["installedGamesChanged",[]])"),
            R"({"type":"installedGamesChanged","games":[],"scanning":false})");
  // Null is not the same as absent: the default applies only when the member is left out.
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"installedGamesChanged","games":[],"scanning":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"(["installedGamesChanged",[],true,1])"),
            "invalid length 3, expected 2 elements in sequence");

  std::string owner = "{\"type\":\"session\",\"sessionId\":\"" + id + "\"}";
  std::string written = "{\"type\":\"derivativesUpdated\",\"owner\":" + owner + ",\"kind\":\"poster\",\"until\":null}";
  // In the object form an absent `until` reads as null and is then written out.
  EXPECT_EQ(round_trip<DaemonEvent>("{\"type\":\"derivativesUpdated\",\"owner\":" + owner + ",\"kind\":\"poster\"}"),
            written);
  EXPECT_EQ(round_trip<DaemonEvent>(written), written);
  // Unlike `scanning`, `until` must be present in the array form, even if it is only null.
  EXPECT_EQ(value_fault_of<DaemonEvent>("[\"derivativesUpdated\"," + owner + ",\"poster\"]"),
            "invalid length 2, expected struct variant DaemonEvent::DerivativesUpdated with 3 elements");
  // A kind without data may also come as a map with a null value; it is written back as the plain
  // string.
  EXPECT_EQ(round_trip<DaemonEvent>("[\"derivativesUpdated\"," + owner + ",{\"poster\":null},null]"), written);
  // The first `until` is null and still counts as given, so the reader must track that it saw the
  // member, not whether it holds a value.
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"derivativesUpdated\",\"until\":null,\"owner\":" + owner +
                                  ",\"kind\":\"poster\",\"until\":5}"),
            "duplicate field `until`");
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"derivativesUpdated\",\"owner\":" + owner + ",\"kind\":\"poster\",\"until\":1.0}"),
            "invalid type: floating point `1.0`, expected i64");
  // This is 2^63, one more than the largest signed 64-bit value. It is a fault of value, while
  // `1.0` above is a fault of type.
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"derivativesUpdated\",\"owner\":" + owner +
                                  ",\"kind\":\"poster\",\"until\":9223372036854775808}"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"derivativesUpdated\",\"owner\":" + owner + ",\"kind\":3}"),
            "invalid type: integer `3`, expected string or map");

  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"muteRangesChanged"})"), "missing field `target`");
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"cloudLinkChanged","link":null})"),
            "invalid type: null, expected internally tagged enum CloudLink");
  // In the array form `unlinked` has no values after its tag, so the single extra one is counted
  // as length 1.
  EXPECT_EQ(value_fault_of<DaemonEvent>(R"({"type":"cloudLinkChanged","link":["unlinked",1]})"),
            "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(round_trip<DaemonEvent>(R"({"type":"cloudLinkChanged","link":{"type":"unlinked","url":"x"}})"),
            R"({"type":"cloudLinkChanged","link":{"type":"unlinked"}})");
}

TEST(DaemonEvent, ANestedFaultReachesTheCallerUnchanged) {
  // The bad value sits in `free`, inside `problem`, inside `state`. The expected message is the
  // bare fault of that number, with no path or outer type added on the way up.
  std::string status = R"({"state":{"type":"blocked","problem":{"type":"diskFull","free":"a","needed":1}},)"
                       R"("disk":{"path":"/v","free":1,"total":2,"usedByOvist":0},"problems":[]})";
  EXPECT_EQ(value_fault_of<DaemonEvent>("{\"type\":\"status\",\"status\":" + status + "}"),
            "invalid type: string \"a\", expected u64");
}

}  // namespace
}  // namespace ovist_protocol::status
