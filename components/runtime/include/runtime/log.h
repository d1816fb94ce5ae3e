// Structured logging: events with a level, a message and named fields, under the module path of
// their origin (`ovist_recorder::cloud::connector`). A Filter built from OVIST_LOG decides what
// is written; lines go to standard output (the desktop app redirects it to recorder.log).
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ovist_runtime::log {

enum class Level { trace, debug, info, warn, error, off };

// "trace", "debug", "info", "warn", "error", "off" (any case); nullopt otherwise.
std::optional<Level> parse_level(std::string_view text);
std::string_view level_name(Level level);  // "TRACE" .. "ERROR", "OFF"

inline constexpr std::string_view kDefaultFilter = "info,ovist_recorder=debug";
inline constexpr const char* kFilterVariable = "OVIST_LOG";

// Which events are written: comma-separated directives; `level` sets the default (off when
// absent), `target=level` sets the level of a target and the module paths below it (matching on
// `::` boundaries, the longest matching target wins, a later equal target overrides an earlier
// one). A value type; any thread.
class Filter {
 public:
  // Fails with `invalid log directive "{d}"` on the first directive it cannot read.
  static std::expected<Filter, std::string> parse(std::string_view text);
  // The filter for an OVIST_LOG value: the default filter when unset or blank; the default
  // filter and the parse error when invalid.
  struct FromEnv;
  static FromEnv from_env_value(const char* value);
  static FromEnv from_env();  // reads OVIST_LOG

  bool enabled(std::string_view target, Level level) const;
  // The level that applies to target.
  Level level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_ = Level::off;
  std::vector<Directive> directives_;
};

struct Filter::FromEnv {
  Filter filter;
  std::optional<std::string> error;
};

// Whether to colour, given the value of NO_COLOR (null when unset): never when it is set to a
// non-empty value or the output is not a terminal; an empty value counts as unset.
bool use_colour(const char* no_color, bool is_terminal);

// One named field, its value formatted at once. Strings that are empty or hold spaces, quotes,
// `=` or control characters are written quoted and escaped.
struct Field {
  template <class V>
  Field(std::string_view k, const V& v) : key(k), value(format_value(v)) {}
  std::string key;
  std::string value;

 private:
  static std::string quote_if_needed(std::string_view s);
  template <class V>
  static std::string format_value(const V& v) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      return quote_if_needed(std::string_view(v));
    } else if constexpr (std::is_same_v<V, bool>) {
      return v ? "true" : "false";
    } else {
      return quote_if_needed(fmt::format("{}", v));
    }
  }
};

using Fields = std::initializer_list<Field>;
using Clock = std::chrono::system_clock;

// `2026-01-02T03:04:05.123456Z  INFO target: message key=value` with the level coloured when
// asked. Pure.
std::string format_line(Clock::time_point at, Level level, std::string_view target,
                        std::string_view message, Fields fields, bool colour);

// Writes filtered events to a sink; any thread (lines are written whole, one at a time).
class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  Logger(Filter filter, Sink sink, bool colour);
  // Standard output, coloured per use_colour(NO_COLOR, isatty).
  static std::unique_ptr<Logger> to_stdout(Filter filter);

  bool enabled(std::string_view target, Level level) const { return filter_.enabled(target, level); }
  void log(Level level, std::string_view target, std::string_view message, Fields fields = {}) const;
  void trace(std::string_view t, std::string_view m, Fields f = {}) const { log(Level::trace, t, m, f); }
  void debug(std::string_view t, std::string_view m, Fields f = {}) const { log(Level::debug, t, m, f); }
  void info(std::string_view t, std::string_view m, Fields f = {}) const { log(Level::info, t, m, f); }
  void warn(std::string_view t, std::string_view m, Fields f = {}) const { log(Level::warn, t, m, f); }
  void error(std::string_view t, std::string_view m, Fields f = {}) const { log(Level::error, t, m, f); }

 private:
  Filter filter_;
  Sink sink_;
  bool colour_;
  mutable std::mutex m_;
};

// The process logger used by the OVIST_LOG_* macros: standard output with the OVIST_LOG filter
// until install() replaces it. Any thread; a replaced logger stays alive for late callers.
const Logger& global();
void install(std::unique_ptr<Logger> logger);

}  // namespace ovist_runtime::log

// OVIST_LOG_INFO("ovist_recorder::orchestrator", "started", {"port", port}, {"mode", "run"});
// Fields are only formatted when the event passes the filter.
#define OVIST_LOG_AT(level, target, message, ...)                                  \
  do {                                                                             \
    const ::ovist_runtime::log::Logger& ovist_log_logger_ = ::ovist_runtime::log::global(); \
    if (ovist_log_logger_.enabled((target), (level)))                              \
      ovist_log_logger_.log((level), (target), (message), {__VA_ARGS__});          \
  } while (false)
#define OVIST_LOG_TRACE(target, message, ...) \
  OVIST_LOG_AT(::ovist_runtime::log::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define OVIST_LOG_DEBUG(target, message, ...) \
  OVIST_LOG_AT(::ovist_runtime::log::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define OVIST_LOG_INFO(target, message, ...) \
  OVIST_LOG_AT(::ovist_runtime::log::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define OVIST_LOG_WARN(target, message, ...) \
  OVIST_LOG_AT(::ovist_runtime::log::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define OVIST_LOG_ERROR(target, message, ...) \
  OVIST_LOG_AT(::ovist_runtime::log::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
