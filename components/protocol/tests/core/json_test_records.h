// Small stand-in records for the engine's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::testing {

namespace json = ovist_protocol::json;

// Gives the JSON tests records whose wire shape is fixed at compile time. Each fields() list pairs
// a JSON name with a member pointer, and its order is the order of members in the written text.
// Enums list their texts in a json_enum_names overload declared beside them. Tagged unions derive
// from json::Tagged and tell their alternatives apart by kTag. The defaulted equality operators
// let a test compare a value with the copy it read back.
struct Range {
  MediaTime start;
  MediaTime end;
  static constexpr std::string_view kJsonName = "MediaRange";
  static constexpr auto fields() { return json::fields(json::field("start", &Range::start), json::field("end", &Range::end)); }
  bool operator==(const Range&) const = default;
};

// An aggregate that tests fill by position, as in Runtime{47820, 12, 1, UnixMillis{5}}, so
// reordering the members changes what those values mean.
struct Runtime {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::uint32_t api_version = 0;
  UnixMillis started_at;
  static constexpr std::string_view kJsonName = "RuntimeInfo";
  static constexpr auto fields() {
    using S = Runtime;
    return json::fields(json::field("port", &S::port), json::field("pid", &S::pid),
                        json::field("apiVersion", &S::api_version), json::field("startedAt", &S::started_at));
  }
  bool operator==(const Runtime&) const = default;
};

enum class MuteSource { push_to_talk, hotkey, user };
// Texts pair with enumerators by position: push_to_talk comes first and is written "pushToTalk". A
// new or moved enumerator needs the same change in this list and in its count.
constexpr auto json_enum_names(MuteSource) {
  return json::EnumNames<3>{"MuteSource", {"pushToTalk", "hotkey", "user"}};
}
enum class TransferKind { copy, move };
constexpr auto json_enum_names(TransferKind) { return json::EnumNames<2>{"TransferKind", {"copy", "move"}}; }
enum class PeerRoute { relay };
constexpr auto json_enum_names(PeerRoute) { return json::EnumNames<1>{"PeerRoute", {"relay"}}; }

// Holds scalars of several widths, an optional, lists, an enum and an id, so one round trip
// exercises many value forms and all three member policies.
struct Everything {
  bool flag = false;
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  // Has no policy in fields(), so an empty optional is still written, as "note":null.
  std::optional<std::string> note;
  std::vector<Range> ranges;
  // Left out of the text when empty. An engaged but empty list is a different value and is written
  // as [].
  std::optional<std::vector<std::uint32_t>> extra;
  MuteSource source = MuteSource::user;
  SessionId id;
  // Must stay equal to the default given in fields(), or a default-built record and one read
  // without "level" would differ.
  std::uint32_t level = 7;
  static constexpr std::string_view kJsonName = "Everything";
  static constexpr auto fields() {
    using S = Everything;
    // The default on "level" does not shorten the output: a level of 7 is still written.
    return json::fields(json::field("flag", &S::flag), json::field("u8", &S::u8), json::field("i32", &S::i32),
                        json::field("u64", &S::u64), json::field("i64", &S::i64), json::field("f32", &S::f32),
                        json::field("f64", &S::f64), json::field("text", &S::text), json::field("note", &S::note),
                        json::field("ranges", &S::ranges), json::field("extra", &S::extra).omit_if_none(),
                        json::field("source", &S::source), json::field("id", &S::id),
                        json::field("level", &S::level).defaulted_to([] { return std::uint32_t{7}; }));
  }
  // Floats compare with ==, so a record holding NaN is not even equal to itself and cannot be used
  // in a round-trip comparison.
  bool operator==(const Everything&) const = default;
};

struct SessionOwner {
  SessionId session_id;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &SessionOwner::session_id)); }
  bool operator==(const SessionOwner&) const = default;
};
struct ClipOwner {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipOwner::clip_id)); }
  bool operator==(const ClipOwner&) const = default;
};
// The inherited constructors let an alternative be wrapped directly, as in Owner{ClipOwner{...}}.
// Tags must differ within one union, since the tag is what selects the alternative.
struct Owner : json::Tagged<SessionOwner, ClipOwner> {
  static constexpr std::string_view kJsonName = "DerivativeOwner";
  using Tagged::Tagged;
};

struct Segment {
  SessionId session_id;
  SegmentSeq seq;
  static constexpr std::string_view kTag = "segment";
  static constexpr auto fields() {
    return json::fields(json::field("sessionId", &Segment::session_id), json::field("seq", &Segment::seq));
  }
  bool operator==(const Segment&) const = default;
};
// Shares ClipOwner with Owner. The tag belongs to the alternative, so it is "clip" in both unions.
struct Source : json::Tagged<Segment, ClipOwner> {
  static constexpr std::string_view kJsonName = "MediaSource";
  using Tagged::Tagged;
};

struct Progress {
  float progress = 0;
  static constexpr std::string_view kTag = "running";
  static constexpr auto fields() { return json::fields(json::field("progress", &Progress::progress)); }
  bool operator==(const Progress&) const = default;
};
// Unit alternatives carry no members, so a queued state is just {"type":"queued"}, while a running
// one adds its progress after the tag.
struct State : json::Tagged<json::Unit<"queued">, Progress, json::Unit<"cancelled">> {
  static constexpr std::string_view kJsonName = "JobState";
  using Tagged::Tagged;
};

struct Wrapper {
  Source source;
  std::vector<State> states;
  static constexpr std::string_view kJsonName = "Wrapper";
  static constexpr auto fields() {
    return json::fields(json::field("source", &Wrapper::source), json::field("states", &Wrapper::states));
  }
  bool operator==(const Wrapper&) const = default;
};

struct Save {
  std::uint32_t length = 0;
  static constexpr std::string_view kTag = "saveReplay";
  static constexpr auto fields() { return json::fields(json::field("length", &Save::length)); }
  bool operator==(const Save&) const = default;
};
// kTagMember replaces the usual "type" key: Params{Save{30}} is written
// {"action":"saveReplay","length":30}.
struct Params : json::Tagged<Save> {
  static constexpr std::string_view kJsonName = "HotkeyParams";
  static constexpr std::string_view kTagMember = "action";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::testing
