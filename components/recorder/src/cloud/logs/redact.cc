// The redaction rules over PCRE2: UTF and Unicode properties (so `\b` and `\s` follow Unicode),
// leftmost-first alternatives and greedy quantifiers, JIT where the machine has it. Each rule is
// one global `pcre2_substitute` with the extended replacement syntax, where an unset group stands
// for nothing; a rule copies the text only when a first match shows it has something to replace.
#include "recorder/cloud/logs/redact.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "protocol/text/utf8.h"

namespace ovist_recorder::cloud::logs {
namespace {

// Per match attempt. An attempt over log lines backtracks a few dozen times; one over a crafted
// run that a rule can take and give back (hundreds of kilobytes of white space after a key, of a
// domain name after an "@") reaches the limit, and the text is refused rather than sent unclean.
constexpr std::uint32_t kMatchLimit = 100'000;
constexpr std::uint32_t kDepthLimit = 10'000;

struct Rule {
  const char* name;
  const char* pattern;
  const char* replacement;
};

// In the order they apply. The key/value rule comes before the bearer rule, so a header that
// names its key keeps the scheme word; user info comes before e-mail addresses. A value that
// already begins with the placeholder (a secret replaced just before, or a line the recorder
// logged redacted) is taken whole with it, so that its closing bracket, which ends a plain
// value, is not left behind after a second one.
constexpr std::array<Rule, 8> kRules{{
    {"key/value",
     R"re((?i)(["']?\b(?:access_token|refresh_token|id_token|device_token|token|password|passwd|secret|client_secret|api_key|apikey|authorization|cookie|set-cookie|session_token|pairing_code|signature|x-amz-signature|x-amz-credential|x-amz-security-token)\b["']?\s*[=:]\s*)((?:bearer|basic)\s+)?(\[redacted\][^\s&,;"'}\]]*|"[^"]*"|'[^']*'|[^\s&,;"'}\]]+))re",
     "${1}${2}[redacted]"},
    {"query", R"re((?i)([?&](?:code|state|token|sig|signature|x-amz-[a-z-]+)=)[^&\s"']+)re", "${1}[redacted]"},
    {"bearer", R"re((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,})re", "${1} [redacted]"},
    {"JWT", R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re", "[redacted]"},
    {"userinfo", R"re((://)[^/\s:@]+:[^/\s@]+@)re", "${1}[redacted]@"},
    {"user dir", R"re((?i)\b([a-z]:[\\/]+users[\\/]+)([^\\/\s"':]+))re", "${1}[user]"},
    // The account name under the folders of Linux user homes and removable media.
    {"home dir", R"re((/home/|/run/media/|/media/)([^/\s"':]+))re", "${1}[user]"},
    {"e-mail", R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re", "[email]"},
}};

struct Compiled {
  std::array<pcre2_code*, kRules.size()> codes{};
  pcre2_match_context* context = nullptr;
};

// Made once, never freed: the rules live as long as the process.
const Compiled& compiled() {
  static std::once_flag once;
  static Compiled* rules = nullptr;
  std::call_once(once, [] {
    auto* made = new Compiled;
    made->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(made->context, kMatchLimit);
    pcre2_set_depth_limit(made->context, kDepthLimit);
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      made->codes[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      // The patterns are fixed; one that does not compile is a fault of this file.
      if (made->codes[i] == nullptr) std::abort();
      // Without JIT (an unsupported machine) the interpreter runs the same patterns.
      (void)pcre2_jit_compile(made->codes[i], PCRE2_JIT_COMPLETE);
    }
    rules = made;
  });
  return *rules;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  ~MatchData() { pcre2_match_data_free(data); }
};

// Every match of one rule replaced in `text` (valid UTF-8); false when the engine gave up.
bool apply(const pcre2_code* code, const pcre2_match_context* context, const char* replacement, std::string& text) {
  MatchData match(code);
  if (match.data == nullptr) return false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code, subject, text.size(), 0, PCRE2_NO_UTF_CHECK, match.data,
                       const_cast<pcre2_match_context*>(context));
  if (rc == PCRE2_ERROR_NOMATCH) return true;
  if (rc < 0) return false;

  constexpr std::uint32_t kOptions = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED |
                                     PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                     PCRE2_NO_UTF_CHECK;
  const auto* with = reinterpret_cast<PCRE2_SPTR>(replacement);
  std::string out(text.size() + text.size() / 8 + 256, '\0');
  PCRE2_SIZE length = out.size();
  // The first match is the one just found.
  rc = pcre2_substitute(code, subject, text.size(), 0, kOptions | PCRE2_SUBSTITUTE_MATCHED, match.data,
                        const_cast<pcre2_match_context*>(context), with, PCRE2_ZERO_TERMINATED,
                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
  if (rc == PCRE2_ERROR_NOMEMORY) {
    // `length` holds what the whole result needs; the match data has moved on, so match again.
    out.assign(length, '\0');
    length = out.size();
    rc = pcre2_substitute(code, subject, text.size(), 0, kOptions, match.data, const_cast<pcre2_match_context*>(context),
                          with, PCRE2_ZERO_TERMINATED, reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
  }
  if (rc < 0) return false;
  out.resize(length);
  text.swap(out);
  return true;
}

void replace_all(std::string& text, std::string_view secret) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
    if (out.empty()) out.reserve(text.size());
    out.append(text, from, at - from);
    out += "[redacted]";
    from = at + secret.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text.swap(out);
}

}  // namespace

std::expected<std::string, RedactionLimit> redact(std::string_view input, const std::vector<std::string>& secrets) {
  namespace text = ovist_protocol::text;
  std::string out = text::valid_utf8(input) ? std::string(input) : text::lossy_utf8(input);
  for (const auto& secret : secrets)
    if (secret.size() >= kShortestSecret) replace_all(out, secret);
  // A secret that is no whole UTF-8 text may have cut a character in two.
  if (!text::valid_utf8(out)) out = text::lossy_utf8(out);

  const auto& rules = compiled();
  for (std::size_t i = 0; i < kRules.size(); ++i)
    if (!apply(rules.codes[i], rules.context, kRules[i].replacement, out))
      return std::unexpected(RedactionLimit{kRules[i].name});
  return out;
}

}  // namespace ovist_recorder::cloud::logs
