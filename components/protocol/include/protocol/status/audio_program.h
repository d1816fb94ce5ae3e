// A program that plays audio or shows a window, offered as a source of per-program tracks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

enum class AudioProgramCategory { voice_chat, music, browser, other };
constexpr auto json_enum_names(AudioProgramCategory) {
  return json::EnumNames<4>{"AudioProgramCategory", {"voiceChat", "music", "browser", "other"}};
}

struct AudioProgram {
  std::string exe;
  std::string name;
  std::optional<std::string> path;
  AudioProgramCategory category = AudioProgramCategory::other;
  bool playing_audio = false;
  bool has_window = false;
  std::optional<std::string> icon;

  static constexpr std::string_view kJsonName = "AudioProgram";
  static constexpr auto fields() {
    using S = AudioProgram;
    return json::fields(json::field("exe", &S::exe), json::field("name", &S::name), json::field("path", &S::path),
                        json::field("category", &S::category), json::field("playingAudio", &S::playing_audio),
                        json::field("hasWindow", &S::has_window), json::field("icon", &S::icon));
  }
  bool operator==(const AudioProgram&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::AudioProgram>;
}  // namespace ovist_protocol::json
