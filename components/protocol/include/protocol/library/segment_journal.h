// The records of a session's segment journal (index.jsonl) and their line form; the media
// engine's segment index writes and replays them.
#pragma once

#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/segment.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct SessionRecord {
  SessionId session_id;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &SessionRecord::session_id)); }
  bool operator==(const SessionRecord&) const = default;
};
struct SealedRecord {
  SegmentInfo segment;
  static constexpr std::string_view kTag = "sealed";
  static constexpr auto fields() { return json::fields(json::field("segment", &SealedRecord::segment)); }
  bool operator==(const SealedRecord&) const = default;
};
struct EvictedRecord {
  SegmentSeq seq;
  static constexpr std::string_view kTag = "evicted";
  static constexpr auto fields() { return json::fields(json::field("seq", &EvictedRecord::seq)); }
  bool operator==(const EvictedRecord&) const = default;
};

// One line of the journal.
struct Record : json::Tagged<SessionRecord, SealedRecord, EvictedRecord> {
  static constexpr std::string_view kJsonName = "Record";
  using Tagged::Tagged;
};

// One journal line: the record's compact JSON and a line feed.
std::string journal_line(const Record& record);

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::Record>;
}  // namespace ovist_protocol::json
