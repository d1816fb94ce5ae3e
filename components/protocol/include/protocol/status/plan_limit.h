// The plan limit that the cloud names when it refuses an upload.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Defines the possible limits as nested structs with a tag each, which PlanLimit below joins into
// one tagged value. StreamingNotIncluded has nothing to add to its tag and is a json::Unit; the
// others carry the numbers of the limit. UploadPauseKinds::PlanLimit in upload_status.h wraps the
// result as a reason for paused uploads.
struct PlanLimitKinds {
  struct StorageFull {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;
    static constexpr std::string_view kTag = "storageFull";
    static constexpr auto fields() {
      return json::fields(json::field("used", &StorageFull::used), json::field("limit", &StorageFull::limit));
    }
    bool operator==(const StorageFull&) const = default;
  };
  using StreamingNotIncluded = json::Unit<"streamingNotIncluded">;
  struct StreamingPcs {
    std::uint32_t limit = 0;
    static constexpr std::string_view kTag = "streamingPcs";
    static constexpr auto fields() { return json::fields(json::field("limit", &StreamingPcs::limit)); }
    bool operator==(const StreamingPcs&) const = default;
  };
  // Has the same single member as StreamingPcs, so only the tag tells the two apart in JSON.
  struct ShareLinks {
    std::uint32_t limit = 0;
    static constexpr std::string_view kTag = "shareLinks";
    static constexpr auto fields() { return json::fields(json::field("limit", &ShareLinks::limit)); }
    bool operator==(const ShareLinks&) const = default;
  };
};

// Takes the nested names from the first base and the value from the second; a limit added above
// must be listed here as well.
struct PlanLimit : PlanLimitKinds,
                   json::Tagged<PlanLimitKinds::StorageFull, PlanLimitKinds::StreamingNotIncluded,
                                PlanLimitKinds::StreamingPcs, PlanLimitKinds::ShareLinks> {
  static constexpr std::string_view kJsonName = "PlanLimit";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<status::PlanLimit>;
}  // namespace ovist_protocol::json
