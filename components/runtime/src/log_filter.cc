// The log level filter: OVIST_LOG directives, matched by module-path prefix.
#include "runtime/log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ovist_runtime::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// `prefix` names target itself or a module above it.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

bool valid_target(std::string_view t) {
  if (t.empty() || t.starts_with(":") || t.ends_with(":")) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == ':') {
      if (i + 1 >= t.size() || t[i + 1] != ':') return false;
      ++i;
      if (i + 1 < t.size() && t[i + 1] == ':') return false;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  return "OFF";
}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    auto comma = text.find(',');
    std::string_view raw = text.substr(0, comma);
    std::string_view d = trim(raw);
    if (!d.empty()) {
      auto bad = [&] { return std::unexpected(fmt::format("invalid log directive \"{}\"", d)); };
      auto eq = d.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(d);
        if (!level) return bad();
        f.default_ = *level;
      } else {
        std::string_view target = trim(d.substr(0, eq));
        auto level = parse_level(trim(d.substr(eq + 1)));
        if (!level || !valid_target(target)) return bad();
        auto it = std::find_if(f.directives_.begin(), f.directives_.end(),
                               [&](const Directive& x) { return x.target == target; });
        if (it != f.directives_.end())
          it->level = *level;
        else
          f.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

Filter::FromEnv Filter::from_env_value(const char* value) {
  Filter fallback = *parse(kDefaultFilter);
  if (value == nullptr || trim(value).empty()) return {fallback, std::nullopt};
  auto parsed = parse(value);
  if (!parsed) return {fallback, parsed.error()};
  return {*parsed, std::nullopt};
}

Filter::FromEnv Filter::from_env() { return from_env_value(std::getenv(kFilterVariable)); }

Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_)
    if (covers(d.target, target) && (!best || d.target.size() > best->target.size())) best = &d;
  return best ? best->level : default_;
}

bool Filter::enabled(std::string_view target, Level level) const {
  if (level == Level::off) return false;
  Level threshold = level_for(target);
  return threshold != Level::off && level >= threshold;
}

bool use_colour(const char* no_color, bool is_terminal) {
  return (no_color == nullptr || *no_color == '\0') && is_terminal;
}

}  // namespace ovist_runtime::log
