// The sound cues: whether they play, which pack, how loud, and which groups are wanted.
#pragma once

#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// `none` is a pack that plays nothing, not an absent value.
enum class SoundPack { subtle, tape, chime, none };
constexpr auto json_enum_names(SoundPack) {
  return json::EnumNames<4>{"SoundPack", {"subtle", "tape", "chime", "none"}};
}

struct SoundEvents {
  bool clip_saved = false;
  bool session = false;
  bool buffer = false;
  bool problem = false;
  bool export_done = false;

  static constexpr std::string_view kJsonName = "SoundEvents";
  static constexpr auto fields() {
    using S = SoundEvents;
    return json::fields(json::field("clipSaved", &S::clip_saved), json::field("session", &S::session),
                        json::field("buffer", &S::buffer), json::field("problem", &S::problem),
                        json::field("exportDone", &S::export_done));
  }
  bool operator==(const SoundEvents&) const = default;
};

struct SoundSettings {
  bool enabled = false;
  SoundPack pack = SoundPack::subtle;
  // Linear gain, 0.0 to 1.0.
  float volume = 0.0F;
  SoundEvents events;

  static constexpr std::string_view kJsonName = "SoundSettings";
  static constexpr auto fields() {
    using S = SoundSettings;
    return json::fields(json::field("enabled", &S::enabled), json::field("pack", &S::pack),
                        json::field("volume", &S::volume), json::field("events", &S::events));
  }
  bool operator==(const SoundSettings&) const = default;

  // On, "subtle" at 0.4, with the clip-saved and session cues.
  static constexpr SoundSettings defaults() {
    return SoundSettings{true, SoundPack::subtle, 0.4F, SoundEvents{true, true, false, false, false}};
  }
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::SoundEvents>;
extern template struct RecordCodec<settings::SoundSettings>;
}  // namespace ovist_protocol::json
