#include "protocol/library/segment_journal.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovist_protocol::library {

std::expected<void, std::string> JournalState::check_seal(const SegmentInfo& segment) const {
  if (segment.session_id != session_id) {
    return std::unexpected(fmt::format("segment belongs to session {}, index is for {}",
                                       segment.session_id.to_string(), session_id.to_string()));
  }
  if (segment.seq != next_seq) {
    return std::unexpected(
        fmt::format("segment {} is out of order; next expected is {}", segment.seq.value, next_seq.value));
  }
  if (!segments.empty()) {
    const auto& previous = segments.rbegin()->second;
    if (!(segment.start > previous.start)) {
      return std::unexpected(fmt::format("segment {} starts at {}, not after the previous one at {}",
                                         segment.seq.value, segment.start.value, previous.start.value));
    }
  }
  return {};
}

std::expected<void, std::string> JournalState::apply(const Record& record) {
  if (const auto* sealed = record.get<SealedRecord>()) {
    const auto& s = sealed->segment;
    if (auto ok = check_seal(s); !ok) return ok;
    segments[s.seq.value] = s;
    next_seq = SegmentSeq{s.seq.value + 1};
    sealed_until = std::max(sealed_until, MediaTime{s.start.value + s.duration.value});
  } else if (const auto* evicted = record.get<EvictedRecord>()) {
    segments.erase(evicted->seq.value);
  }
  // A later session record is ignored.
  return {};
}

std::expected<JournalState, std::string> replay_journal(std::string_view journal,
                                                        const std::vector<Record>& records) {
  if (records.empty() || !records.front().is<SessionRecord>()) {
    return std::unexpected(fmt::format("segment index journal {} is empty", journal));
  }
  JournalState state;
  state.session_id = records.front().get<SessionRecord>()->session_id;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (auto ok = state.apply(records[i]); !ok) return std::unexpected(std::move(ok.error()));
  }
  return state;
}

std::expected<JournalText, std::string> read_journal_text(std::string_view journal, std::string_view text) {
  JournalText out;
  std::vector<Record> records;
  std::size_t pos = 0;
  std::size_t line_no = 0;
  while (pos < text.size()) {
    auto lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      out.torn_tail = true;
      break;
    }
    ++line_no;
    auto line = text.substr(pos, lf - pos);
    pos = lf + 1;
    out.complete_size = pos;
    auto record = json::from_json<Record>(line);
    if (!record) return std::unexpected(fmt::format("segment index journal {} line {} is invalid", journal, line_no));
    records.push_back(std::move(*record));
  }
  auto state = replay_journal(journal, records);
  if (!state) return std::unexpected(std::move(state.error()));
  out.state = std::move(*state);
  return out;
}

std::string journal_line(const Record& record) {
  auto line = json::to_json(record);
  line += '\n';
  return line;
}

}  // namespace ovist_protocol::library
