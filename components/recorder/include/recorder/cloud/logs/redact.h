// Cleaning log text before it leaves the machine: given secrets blotted out literally, then
// fixed patterns for credentials, signed query values, JSON web tokens, user info in URLs, the
// account names in Windows and Linux user folders, and e-mail addresses. The patterns are
// compiled once for the process and shared read-only. Blocking work for up to a mebibyte of
// text: the log collection calls it on the blocking pool. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_recorder::cloud::logs {

// A rule that reached the regular-expression engine's match or depth limit: the text cannot be
// cleaned, and nothing of it may be sent.
struct RedactionLimit {
  std::string rule;
  bool operator==(const RedactionLimit&) const = default;
};

// Secrets shorter than this are left to the patterns.
inline constexpr std::size_t kShortestSecret = 8;

// Each secret of at least 8 bytes becomes "[redacted]" wherever it appears (exact, left to
// right), then each rule replaces its matches in turn. Line breaks change only where a match
// held one. Ill-formed UTF-8 is read as U+FFFD first.
std::expected<std::string, RedactionLimit> redact(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace ovist_recorder::cloud::logs
