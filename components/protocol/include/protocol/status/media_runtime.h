// The media framework the recorder loaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Records where the loaded framework came from, its version and the plugins it lacks, with the
// source spelled for JSON by json_enum_names().
enum class MediaRuntimeSource { bundled, system };
constexpr auto json_enum_names(MediaRuntimeSource) {
  // Names stand in enumerator order, "bundled" first; a third source would need a count of 3.
  return json::EnumNames<2>{"MediaRuntimeSource", {"bundled", "system"}};
}

struct MediaRuntime {
  MediaRuntimeSource source = MediaRuntimeSource::bundled;
  std::string version;
  // Empty when nothing is missing. MediaPluginsMissing in problem.h holds a list of the same type.
  std::vector<std::string> missing_plugins;

  static constexpr std::string_view kJsonName = "MediaRuntime";
  static constexpr auto fields() {
    using S = MediaRuntime;
    return json::fields(json::field("source", &S::source), json::field("version", &S::version),
                        json::field("missingPlugins", &S::missing_plugins));
  }
  bool operator==(const MediaRuntime&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::MediaRuntime>;
}  // namespace ovist_protocol::json
