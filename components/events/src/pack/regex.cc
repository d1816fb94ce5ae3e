// PCRE2 behind the pack's pattern type. Compile and match contexts are created per call; the
// compiled code is immutable after compiling.
#include "events/pack/regex.h"

// Must come before the pcre2.h include: the header uses it to map the unsuffixed pcre2_ names to
// the 8-bit functions, which match the byte strings used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace ovist_events::pack {

struct Regex::Code {
  // Owned by this struct and freed in the destructor; the free function accepts null.
  pcre2_code* code = nullptr;
  std::set<std::string> groups;
  // Mutable because first_limit_hit() is const, atomic so that threads sharing this block can race
  // on it.
  mutable std::atomic<bool> limit_logged{false};
  ~Code() { pcre2_code_free(code); }
};

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means an unknown code or a message too long for the buffer.
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchContext {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  MatchContext() {
    pcre2_set_match_limit(context, kRegexMatchLimit);
    pcre2_set_depth_limit(context, kRegexDepthLimit);
  }
  ~MatchContext() { pcre2_match_context_free(context); }
};

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                                   &error, &offset, nullptr);
  // The offset counts code units, so it is a byte position in the pattern, not a character index.
  if (code == nullptr) return std::unexpected(error_text(error) + " at offset " + std::to_string(offset));
  auto owned = std::make_shared<Code>();
  owned->code = code;
  std::uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  // A table entry is a two-byte group number followed by a zero-terminated name, hence the + 2.
  // The set folds duplicate names into one.
  for (std::uint32_t i = 0; i < count; ++i)
    owned->groups.insert(reinterpret_cast<const char*>(table + i * entry_size + 2));
  return Regex(std::move(owned));
}

Regex::Outcome Regex::search(std::string_view subject) const {
  std::map<std::string, std::string, std::less<>> ignored;
  return search(subject, ignored);
}

Regex::Outcome Regex::search(std::string_view subject,
                             std::map<std::string, std::string, std::less<>>& captures) const {
  // Built on the first search and reused afterwards; pcre2_match only reads it, so concurrent
  // searches can share it.
  static const MatchContext context;
  MatchData match(code_->code);
  // A failed allocation is reported like an exhausted limit, not as a missing match.
  if (match.data == nullptr) return Outcome::limit;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       match.data, context.context);
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::no_match;
  if (rc < 0) return Outcome::limit;  // match or depth limit, or bad subject UTF-8
  std::uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
  // Names are added to whatever the caller's map already holds; it is not cleared here, and an
  // existing key keeps its value.
  for (std::uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + i * entry_size;
    // The group number is stored high byte first: bytes 1 and 2 give 258.
    const unsigned group = (static_cast<unsigned>(entry[0]) << 8) | entry[1];
    // rc is one more than the highest group that was set. For (?<a>x)|(?<b>y), subject "x" gives
    // rc 2, so group 2 is skipped here; subject "y" gives rc 3, and group 1 is dropped by the
    // unset test below.
    if (static_cast<int>(group) >= rc) continue;
    const PCRE2_SIZE start = ovector[2 * group], end = ovector[2 * group + 1];
    if (start == PCRE2_UNSET) continue;
    std::string name(reinterpret_cast<const char*>(entry + 2));
    // With duplicate names the first group that took part wins.
    captures.emplace(std::move(name), std::string(subject.substr(start, end - start)));
  }
  return Outcome::matched;
}

// exchange() returns the previous value, so exactly one caller gets true during the life of the
// compiled code, even with several threads asking.
bool Regex::first_limit_hit() const { return !code_->limit_logged.exchange(true); }

const std::set<std::string>& Regex::named_groups() const { return code_->groups; }

}  // namespace ovist_events::pack
