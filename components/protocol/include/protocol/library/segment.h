// One sealed MP4 segment of a session.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// Carries one segment's identity, time span and size as a JSON record; a sealed journal line
// embeds it whole, while an evicted line repeats only its `seq`.
struct SegmentInfo {
  SessionId session_id;
  SegmentSeq seq;
  MediaTime start;
  MediaTime duration;
  Bytes size;

  static constexpr std::string_view kJsonName = "SegmentInfo";
  static constexpr auto fields() {
    using S = SegmentInfo;
    // These keys also end up in the journal's sealed lines, so a renamed key no longer matches
    // lines already written.
    return json::fields(json::field("sessionId", &S::session_id), json::field("seq", &S::seq),
                        json::field("start", &S::start), json::field("duration", &S::duration),
                        json::field("size", &S::size));
  }
  bool operator==(const SegmentInfo&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::SegmentInfo>;
}  // namespace ovist_protocol::json
