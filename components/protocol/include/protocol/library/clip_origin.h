// How a clip came to be, the state of its media, and how a cut places its start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/games/game_event.h"
#include "protocol/json.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct LastSeconds {
  std::uint32_t seconds = 0;
  static constexpr std::string_view kTag = "lastSeconds";
  static constexpr auto fields() { return json::fields(json::field("seconds", &LastSeconds::seconds)); }
  bool operator==(const LastSeconds&) const = default;
};

struct QuickCut : json::Tagged<LastSeconds, json::Unit<"thisRound">, json::Unit<"thisMatch">> {
  static constexpr std::string_view kJsonName = "QuickCut";
  using Tagged::Tagged;
};

// A replay saved by the hotkey or the saveReplay command; `seconds` is the length asked for.
struct HotkeyOrigin {
  std::uint32_t seconds = 0;
  static constexpr std::string_view kTag = "hotkey";
  static constexpr auto fields() { return json::fields(json::field("seconds", &HotkeyOrigin::seconds)); }
  bool operator==(const HotkeyOrigin&) const = default;
};
struct QuickCutOrigin {
  QuickCut kind;
  static constexpr std::string_view kTag = "quickCut";
  static constexpr auto fields() { return json::fields(json::field("kind", &QuickCutOrigin::kind)); }
  bool operator==(const QuickCutOrigin&) const = default;
};
using TimelineCutOrigin = json::Unit<"timelineCut">;
struct AutoOrigin {
  games::GameEventKind event;
  static constexpr std::string_view kTag = "auto";
  static constexpr auto fields() { return json::fields(json::field("event", &AutoOrigin::event)); }
  bool operator==(const AutoOrigin&) const = default;
};

struct ClipOrigin : json::Tagged<HotkeyOrigin, QuickCutOrigin, TimelineCutOrigin, AutoOrigin> {
  static constexpr std::string_view kJsonName = "ClipOrigin";
  using Tagged::Tagged;
};

using ClipPending = json::Unit<"pending">;
using ClipReady = json::Unit<"ready">;
struct ClipFailed {
  std::string reason;
  static constexpr std::string_view kTag = "failed";
  static constexpr auto fields() { return json::fields(json::field("reason", &ClipFailed::reason)); }
  bool operator==(const ClipFailed&) const = default;
};

struct ClipState : json::Tagged<ClipPending, ClipReady, ClipFailed> {
  static constexpr std::string_view kJsonName = "ClipState";
  using Tagged::Tagged;
};

// The reason given to clips still pending when the recorder starts again.
inline constexpr std::string_view kInterruptedReason = "interrupted by a daemon restart";

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::QuickCut>;
extern template struct TaggedCodec<library::ClipOrigin>;
extern template struct TaggedCodec<library::ClipState>;
}  // namespace ovist_protocol::json
