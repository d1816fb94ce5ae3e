// Collecting the recorder's recent logs for a diagnostic upload: the end of this run's
// "recorder.log" and, while the budget leaves room, the end of the previous run's
// "recorder.1.log", joined under a header line each, redacted, and cut to the budget at a line
// start. The desktop application writes both files; they are only read here, while it may still
// append. Blocking (file reads and regular expressions over up to a mebibyte): run on the
// blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder/cloud/logs/redact.h"

namespace ovist_recorder::cloud::logs {

inline constexpr std::string_view kCurrentLog = "recorder.log";
inline constexpr std::string_view kPreviousLog = "recorder.1.log";
// The previous run's log is read only when more than this is left of the budget.
inline constexpr std::uint64_t kLeastPreviousRoom = 1024;

// The end of a file, at most `limit` bytes from its end (never more, though it grew while read), as UTF-8
// with U+FFFD for ill-formed bytes; a read that began inside the file starts after its first line
// feed. None for a file that cannot be read or holds only white space; otherwise it ends with a
// line feed.
std::optional<std::string> read_tail(const std::filesystem::path& file, std::uint64_t limit);

// The previous run's section, then this run's, redacted with `secrets` and cut to `budget` bytes
// (the cut drops whatever comes before the first line feed after it). None when neither file
// yields text; unreadable files count as absent. Fails only when the redaction cannot finish.
std::expected<std::optional<std::string>, RedactionLimit> collect(const std::filesystem::path& logs_dir,
                                                                   std::uint64_t budget,
                                                                   const std::vector<std::string>& secrets);

}  // namespace ovist_recorder::cloud::logs
