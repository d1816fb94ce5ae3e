// The records of a session's segment journal (index.jsonl) and the replay that rebuilds the
// segment index from them.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// The state a journal encodes.
struct JournalState {
  SessionId session_id;
  std::map<std::uint32_t, SegmentInfo> segments;  // present segments by sequence number
  SegmentSeq next_seq;
  MediaTime sealed_until;

  // Applies one record after the first: checks a sealed segment, then adds it; drops an evicted
  // one. On a refusal the state is unchanged and the message is returned.
  std::expected<void, std::string> apply(const Record& record);
  // The checks a new sealed segment must pass, without applying it.
  std::expected<void, std::string> check_seal(const SegmentInfo& segment) const;

  bool operator==(const JournalState&) const = default;
};

// Replays the records in order; `journal` names the file in the messages.
std::expected<JournalState, std::string> replay_journal(std::string_view journal, const std::vector<Record>& records);

// The journal's text: reads each line-feed-ended line as a Record and replays them. A last line
// without its line feed is a write torn by a crash and is not read; `complete_size` then says
// where the file must be cut back to (the byte after the last line feed).
struct JournalText {
  JournalState state;
  std::size_t complete_size = 0;
  bool torn_tail = false;
};
std::expected<JournalText, std::string> read_journal_text(std::string_view journal, std::string_view text);

// One journal line: the record's compact JSON and a line feed.
std::string journal_line(const Record& record);

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::Record>;
}  // namespace ovist_protocol::json
