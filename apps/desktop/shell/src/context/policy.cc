// Policy parsing and rendering.
#include "context/policy.h"

#include <algorithm>

namespace ovist_desktop::context {

namespace {

// Splits a policy text at ";" into directives, each a name with its sources, lets add() amend
// them, and render() joins them back in the order they were stored. This helper cuts a directive
// at spaces, tabs and line breaks, and its results are views into the caller's text, so parse()
// copies them into strings.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n' && s[j] != '\r') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Empty parts are skipped, so "a x;; b;" gives two directives: "a" with source "x", and "b" with
// none. A name that occurs twice stays as two entries.
Policy Policy::parse(std::string_view text) {
  Policy p;
  while (!text.empty()) {
    const auto semi = text.find(';');
    auto part = words(text.substr(0, semi));
    if (!part.empty()) {
      std::vector<std::string> sources(part.begin() + 1, part.end());
      p.directives_.emplace_back(std::string(part[0]), std::move(sources));
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return p;
}

// Names and sources are compared exactly, case included. Only the first directive of the name is
// amended.
void Policy::add(std::string_view directive, std::string_view source) {
  for (auto& [name, s] : directives_) {
    if (name != directive) continue;
    if (std::find(s.begin(), s.end(), source) == s.end()) s.emplace_back(source);
    return;
  }
  directives_.emplace_back(std::string(directive), std::vector<std::string>{std::string(source)});
}

// A directive without sources renders as its bare name, and an empty policy as an empty string.
std::string Policy::render() const {
  std::string out;
  for (const auto& [name, s] : directives_) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& src : s) {
      out += ' ';
      out += src;
    }
  }
  return out;
}

}  // namespace ovist_desktop::context
