// The media runtime manifest compiled into the recorder: the GStreamer plug-ins that capture and
// the media jobs need, with what each is used for. The runtime loader checks the installed
// runtime against it and reports the plug-ins it lacks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_recorder::media::manifest {

namespace json = ovist_protocol::json;

// The manifest's JSON text.
std::string_view text();

// What the recorder reads of the manifest; `gplPlugins` and `helpers` are skipped.
struct Manifest {
  std::map<std::string, std::string> plugins;

  static constexpr std::string_view kJsonName = "Manifest";
  static constexpr auto fields() { return json::fields(json::field("plugins", &Manifest::plugins)); }
  bool operator==(const Manifest&) const = default;
};

// The names of the required plug-ins, in ascending byte order; built on first use, then shared.
const std::vector<std::string>& required_plugins();

// The required plug-ins that `registry_has` does not know, in the order of required_plugins().
std::vector<std::string> missing_plugins(const std::function<bool(std::string_view)>& registry_has);

}  // namespace ovist_recorder::media::manifest
