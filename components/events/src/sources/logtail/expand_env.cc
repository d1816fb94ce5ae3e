// Expanding "%NAME%" references of pack log paths.
#include "events/sources/logtail/expand_env.h"

#include <cstdlib>

#include "protocol/text/utf8.h"

namespace ovist_events::sources::logtail {
namespace {

// Expands "%NAME%" references in a log path and turns the backslashes of its literal parts into
// slashes. Each name is looked up in the environment first, then three Windows folder names fall
// back to XDG variables or places under HOME. For those fallbacks an empty variable counts as
// unset.
std::optional<std::string> set_value(const EnvLookup& env, const std::string& name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The Windows folder variables in their XDG places when the environment does not name them.
std::optional<std::string> lookup(const EnvLookup& env, const std::string& name) {
  // A value set under the name itself wins even when empty; the fallbacks apply only when it is
  // absent.
  if (auto v = env(name)) return v;
  auto home = set_value(env, "HOME");
  auto under_home = [&](std::string_view rest) -> std::optional<std::string> {
    if (!home) return std::nullopt;
    return *home + "/" + std::string(rest);
  };
  if (name == "LOCALAPPDATA") {
    if (auto v = set_value(env, "XDG_DATA_HOME")) return v;
    return under_home(".local/share");
  }
  if (name == "APPDATA") {
    if (auto v = set_value(env, "XDG_CONFIG_HOME")) return v;
    return under_home(".config");
  }
  if (name == "USERPROFILE") return home;
  return std::nullopt;
}

void append_literal(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\\' ? '/' : c);
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// With HOME=/home/u and neither APPDATA nor XDG_CONFIG_HOME set, "%APPDATA%\x\a.log" becomes
// "/home/u/.config/x/a.log".
std::string expand_env(std::string_view path, const EnvLookup& env) {
  std::string out;
  out.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    const auto open = path.find('%', at);
    if (open == std::string_view::npos) break;
    append_literal(out, path.substr(at, open - at));
    const auto close = path.find('%', open + 1);
    // A percent sign without a partner is literal: the position goes back to it so the tail is
    // copied from there.
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string name(path.substr(open + 1, close - open - 1));
    std::optional<std::string> value;
    if (!name.empty()) value = lookup(env, name);
    // The value goes in as it is, backslashes included. An unknown name, "%%" or a value that is
    // not UTF-8 keeps its text, percent signs and all.
    if (value && ovist_protocol::text::valid_utf8(*value)) out += *value;
    else append_literal(out, path.substr(open, close - open + 1));
    at = close + 1;
  }
  if (at < path.size()) append_literal(out, path.substr(at));
  return out;
}

}  // namespace ovist_events::sources::logtail
