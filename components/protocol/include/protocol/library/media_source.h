// The footage a derivative job reads: one sealed segment of a session, or a saved clip.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct SegmentSource {
  SessionId session_id;
  SegmentSeq seq;
  static constexpr std::string_view kTag = "segment";
  static constexpr auto fields() {
    using S = SegmentSource;
    return json::fields(json::field("sessionId", &S::session_id), json::field("seq", &S::seq));
  }
  bool operator==(const SegmentSource&) const = default;
};

struct ClipSource {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipSource::clip_id)); }
  bool operator==(const ClipSource&) const = default;
};

struct MediaSource : json::Tagged<SegmentSource, ClipSource> {
  static constexpr std::string_view kJsonName = "MediaSource";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::MediaSource>;
}  // namespace ovist_protocol::json
