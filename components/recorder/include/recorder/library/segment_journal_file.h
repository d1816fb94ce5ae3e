// Opening a session's segment journal file (index.jsonl): replay its records, and cut off a
// last line that a crash left half-written so that the next record starts on a line of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "protocol/library/segment_journal.h"

namespace ovist_recorder::library {

// The replayed index. Faults are the journal's messages ("segment index journal {} is empty",
// "... line {} is invalid", the replay's own, and "i/o on segment index journal {}").
std::expected<ovist_protocol::library::JournalState, std::string> open_segment_journal(
    const std::filesystem::path& path);

}  // namespace ovist_recorder::library
