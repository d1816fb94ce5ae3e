// How a whole session is saved: downloaded to this PC, or exported by the cloud in a preset.
#pragma once

#include <string_view>

#include "protocol/jobs/export_preset.h"
#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct SessionSaveMethodKinds {
  struct Download {
    static constexpr std::string_view kTag = "download";
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Download&) const = default;
  };
  struct CloudExport {
    ExportPreset quality;
    static constexpr std::string_view kTag = "cloudExport";
    static constexpr auto fields() { return json::fields(json::field("quality", &CloudExport::quality)); }
    bool operator==(const CloudExport&) const = default;
  };
};

struct SessionSaveMethod : SessionSaveMethodKinds,
                           json::Tagged<SessionSaveMethodKinds::Download, SessionSaveMethodKinds::CloudExport> {
  static constexpr std::string_view kJsonName = "SessionSaveMethod";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::SessionSaveMethod>;
}  // namespace ovist_protocol::json
