// The live-session ingest of Halvane Cloud: what the recorder sends when it announces a session,
// describes a segment and ends a session, and what the cloud answers about the segments it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/session.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"

namespace ovist_protocol::cloud {

namespace json = ovist_protocol::json;

// Who makes a streamed session's derivatives; the recorder always says it does.
enum class DerivativeMaker { cloud, device };
constexpr auto json_enum_names(DerivativeMaker) {
  return json::EnumNames<2>{"DerivativeMaker", {"cloud", "device"}};
}

// The announcement of a session, POST "/v1/ingest/sessions".
struct IngestSessionStart {
  SessionId session_id;
  DeviceId device_id;
  std::int64_t started_at = 0;
  std::vector<library::TrackInfo> tracks;
  std::int64_t segment_duration = 0;
  std::optional<library::SessionKind> kind;
  std::optional<DerivativeMaker> derivatives;
  static constexpr std::string_view kJsonName = "IngestSessionStart";
  static constexpr auto fields() {
    using S = IngestSessionStart;
    return json::fields(json::field("sessionId", &S::session_id), json::field("deviceId", &S::device_id),
                        json::field("startedAt", &S::started_at), json::field("tracks", &S::tracks),
                        json::field("segmentDuration", &S::segment_duration),
                        json::field("kind", &S::kind).omit_if_none(),
                        json::field("derivatives", &S::derivatives).omit_if_none());
  }
  bool operator==(const IngestSessionStart&) const = default;
};

// The end of a session, POST "/v1/ingest/sessions/{id}/end".
struct IngestSessionEnd {
  std::int64_t ended_at = 0;
  std::int64_t duration = 0;
  static constexpr std::string_view kJsonName = "IngestSessionEnd";
  static constexpr auto fields() {
    return json::fields(json::field("endedAt", &IngestSessionEnd::ended_at),
                        json::field("duration", &IngestSessionEnd::duration));
  }
  bool operator==(const IngestSessionEnd&) const = default;
};

// One segment as the recorder describes it; the body of its completion.
struct IngestSegment {
  SegmentSeq seq;
  std::int64_t start = 0;
  std::int64_t duration = 0;
  std::uint64_t size = 0;
  std::string sha256;
  static constexpr std::string_view kJsonName = "IngestSegment";
  static constexpr auto fields() {
    using S = IngestSegment;
    return json::fields(json::field("seq", &S::seq), json::field("start", &S::start),
                        json::field("duration", &S::duration), json::field("size", &S::size),
                        json::field("sha256", &S::sha256));
  }
  bool operator==(const IngestSegment&) const = default;
};

// The plan request of a segment: its description and the base64 MD5 of the whole file.
struct IngestSegmentUpload {
  IngestSegment meta;
  std::string content_md5;
  static constexpr std::string_view kJsonName = "IngestSegmentUpload";
  static constexpr auto fields() {
    return json::fields(json::field("meta", &IngestSegmentUpload::meta),
                        json::field("contentMd5", &IngestSegmentUpload::content_md5));
  }
  bool operator==(const IngestSegmentUpload&) const = default;
};

// The cloud holds segment `seq`, and every segment up to `contiguous_until` when given.
struct IngestAck {
  SegmentSeq seq;
  std::optional<SegmentSeq> contiguous_until;
  static constexpr std::string_view kJsonName = "IngestAck";
  static constexpr auto fields() {
    return json::fields(json::field("seq", &IngestAck::seq),
                        json::field("contiguousUntil", &IngestAck::contiguous_until));
  }
  bool operator==(const IngestAck&) const = default;
};

// What the cloud holds of a session: every segment up to `contiguous_until`, and those listed
// beyond it.
struct IngestSessionStatus {
  SessionId session_id;
  std::optional<SegmentSeq> contiguous_until;
  std::vector<SegmentSeq> received_after;
  bool ended = false;
  static constexpr std::string_view kJsonName = "IngestSessionStatus";
  static constexpr auto fields() {
    using S = IngestSessionStatus;
    return json::fields(json::field("sessionId", &S::session_id),
                        json::field("contiguousUntil", &S::contiguous_until),
                        json::field("receivedAfter", &S::received_after), json::field("ended", &S::ended));
  }
  bool operator==(const IngestSessionStatus&) const = default;
};

}  // namespace ovist_protocol::cloud

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<cloud::IngestSessionStart>;
extern template struct RecordCodec<cloud::IngestSessionEnd>;
extern template struct RecordCodec<cloud::IngestSegment>;
extern template struct RecordCodec<cloud::IngestSegmentUpload>;
extern template struct RecordCodec<cloud::IngestAck>;
extern template struct RecordCodec<cloud::IngestSessionStatus>;
}  // namespace ovist_protocol::json
