// A compiled pattern of a pack: PCRE2 in UTF mode with no other flags, so matching is
// case-sensitive unless the pattern turns a flag on. Every match runs under a match limit and a
// depth limit; a match that reaches one counts as no match. The compiled program is shared by
// every copy and only read, so any thread may match.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace ovist_events::pack {

class Regex {
 public:
  enum class Outcome { matched, no_match, limit };

  // The engine's message when the pattern is refused.
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  // An unanchored search; `limit` when the engine gave up.
  Outcome search(std::string_view subject) const;
  // The same, filling `captures` with the named groups that took part in the match.
  Outcome search(std::string_view subject, std::map<std::string, std::string, std::less<>>& captures) const;
  // True for the first limit hit of this compiled program only, so that callers log it once.
  bool first_limit_hit() const;

  // The names of the named groups, sorted, without repeats.
  const std::set<std::string>& named_groups() const;

  bool operator==(const Regex& other) const { return code_ == other.code_; }

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// Limits applied to every match.
inline constexpr unsigned kRegexMatchLimit = 1'000'000;
inline constexpr unsigned kRegexDepthLimit = 10'000;

}  // namespace ovist_events::pack
