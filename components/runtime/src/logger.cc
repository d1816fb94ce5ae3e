// Log line formatting, the console sink, and the process logger.
#include "runtime/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace ovist_runtime::log {

std::string Field::quote_if_needed(std::string_view s) {
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) plain = false;
  if (plain) return std::string(s);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < ' ' || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

namespace {

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
    case Level::off: return "";
  }
  return "";
}

// The length of the well-formed UTF-8 sequence at s[i] (by the byte ranges of Unicode's table
// 3-7), 0 when none starts there. The protocol's text module holds the same rule; the runtime
// stands below it, so the logger keeps this one copy for its lines.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  return n;
}

// A line is always text: names from the machine (folders, window titles, registry values) reach
// messages and fields as they were found, and each byte of them that starts no well-formed
// sequence is written as U+FFFD.
void make_text(std::string& line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t n = sequence_at(line, i);
    if (n == 0) break;
    i += n;
  }
  if (i == line.size()) return;
  std::string out(line, 0, i);
  while (i < line.size()) {
    const std::size_t n = sequence_at(line, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(line, i, n);
      i += n;
    }
  }
  line = std::move(out);
}

}  // namespace

std::string format_line(Clock::time_point at, Level level, std::string_view target,
                        std::string_view message, Fields fields, bool colour) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long frac = static_cast<long>(micros % 1'000'000);
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  if (colour) line += colour_of(level);
  line += fmt::format("{:>5}", level_name(level));
  if (colour) line += "\x1b[0m";
  line += fmt::format(" {}: {}", target, message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  make_text(line);
  line += '\n';
  return line;
}

Logger::Logger(Filter filter, Sink sink, bool colour)
    : filter_(std::move(filter)), sink_(std::move(sink)), colour_(colour) {}

std::unique_ptr<Logger> Logger::to_stdout(Filter filter) {
  bool colour = use_colour(std::getenv("NO_COLOR"), ::isatty(STDOUT_FILENO) == 1);
  return std::make_unique<Logger>(
      std::move(filter),
      [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      },
      colour);
}

void Logger::log(Level level, std::string_view target, std::string_view message, Fields fields) const {
  if (!enabled(target, level)) return;
  std::string line = format_line(Clock::now(), level, target, message, fields, colour_);
  std::lock_guard lk(m_);
  sink_(line);
}

namespace {

struct Global {
  std::mutex m;
  std::vector<std::unique_ptr<Logger>> all;  // m; every logger ever installed stays alive
  std::atomic<const Logger*> current{nullptr};
};

Global& global_state() {
  static Global g;
  return g;
}

}  // namespace

const Logger& global() {
  auto& g = global_state();
  if (const Logger* l = g.current.load(std::memory_order_acquire)) return *l;
  std::lock_guard lk(g.m);
  if (const Logger* l = g.current.load(std::memory_order_acquire)) return *l;
  g.all.push_back(Logger::to_stdout(Filter::from_env().filter));
  g.current.store(g.all.back().get(), std::memory_order_release);
  return *g.all.back();
}

void install(std::unique_ptr<Logger> logger) {
  auto& g = global_state();
  std::lock_guard lk(g.m);
  g.all.push_back(std::move(logger));
  g.current.store(g.all.back().get(), std::memory_order_release);
}

}  // namespace ovist_runtime::log
