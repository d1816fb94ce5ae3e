// Header pairs and URL patterns.
#include "plugins/args.h"

namespace ovist_desktop::plugins {

namespace {

// Turns a call's header argument into name and value pairs, and decides whether a URL falls under
// a grant's patterns. The plug-ins use both to check a call before they act on it, and answer with
// scope_refusal's text when no pattern takes the URL. A pattern must cover the whole text, '*' is
// its one special character, and an empty list allows nothing.
bool glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Backtracks to the last star and lets it swallow one character more. With "a*c" against
      // "abcc", the star first takes "b", then "bc", and the final "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> header_pairs(const framework::Call& call, std::string_view key) {
  auto rows = arg<std::vector<std::vector<std::string>>>(call, key);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r : *rows) {
    if (r.size() != 2) return std::unexpected(fmt::format("invalid args `{}` for command `{}`: a header is a [name, value] pair", key, call.command));
    out.emplace_back(std::move(r[0]), std::move(r[1]));
  }
  return out;
}

bool scope_allows(const std::vector<std::string>& patterns, std::string_view url) {
  for (const auto& p : patterns)
    if (glob(p, url)) return true;
  return false;
}

std::string scope_refusal(std::string_view url) { return fmt::format("url not allowed on the configured scope: {}", url); }

}  // namespace ovist_desktop::plugins
