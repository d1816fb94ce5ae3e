/*
 * Formats log lines at a fixed time and compares them whole, then runs Logger objects with a sink
 * that stores its lines in memory. An event that passes the filter becomes one complete line,
 * handed to the sink in a single call. The last test goes through the macros, which use the logger
 * that install put in place for the whole process.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovist_runtime::log {
namespace {

// 2026-01-02T03:04:05.000123Z
Clock::time_point fixed_time() {
  return Clock::time_point(std::chrono::seconds(1767323045) + std::chrono::microseconds(123));
}

TEST(LogFormat, Lines) {
  struct Case {
    Level level;
    std::string_view message;
    std::vector<Field> fields;
    bool colour;
    std::string line;
  };
  const std::string ts = "2026-01-02T03:04:05.000123Z ";
  // Levels are padded on the left to five columns. A value is quoted when it is empty or holds a
  // space, quote or newline, the last two escaped. In the byte cases, \xc3 before ( becomes one
  // U+FFFD and the ( stays, while the three bytes of \xed\xa0\x80 become three.
  const Case cases[] = {
      {Level::info, "listening", {{"port", 8080}}, false,
       ts + " INFO ovist_recorder::api: listening port=8080\n"},
      {Level::warn, "slow", {}, false, ts + " WARN ovist_recorder::api: slow\n"},
      {Level::error, "failed", {{"error", "disk full"}, {"retry", false}}, false,
       ts + "ERROR ovist_recorder::api: failed error=\"disk full\" retry=false\n"},
      {Level::debug, "m", {{"empty", ""}, {"q", "a\"b"}, {"nl", "x\ny"}, {"ratio", 0.5}}, false,
       ts + "DEBUG ovist_recorder::api: m empty=\"\" q=\"a\\\"b\" nl=\"x\\ny\" ratio=0.5\n"},
      {Level::trace, "t", {{"name", std::string("abc")}}, false, ts + "TRACE ovist_recorder::api: t name=abc\n"},
      {Level::info, "c", {}, true, ts + "\x1b[32m INFO\x1b[0m ovist_recorder::api: c\n"},
      // Names from the machine as they were found: each byte of no well-formed sequence is U+FFFD.
      {Level::info, "scanned g\xffx.live", {{"dir", "/w/\xc3(\xc3\xa9\xed\xa0\x80"}}, false,
       ts + " INFO ovist_recorder::api: scanned g\xef\xbf\xbdx.live dir=/w/\xef\xbf\xbd(\xc3\xa9"
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"},
      {Level::info, "cut \xf0\x9f\x98", {}, false, ts + " INFO ovist_recorder::api: cut \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"},
  };
  for (const auto& c : cases) {
    std::string got;
    // The fields are passed as a braced list, whose length is fixed in the source, so each count
    // used in the table needs its own call. The last branch reads four fields; a case with three
    // would read past its vector.
    switch (c.fields.size()) {
      case 0: got = format_line(fixed_time(), c.level, "ovist_recorder::api", c.message, {}, c.colour); break;
      case 1: got = format_line(fixed_time(), c.level, "ovist_recorder::api", c.message, {c.fields[0]}, c.colour); break;
      case 2:
        got = format_line(fixed_time(), c.level, "ovist_recorder::api", c.message, {c.fields[0], c.fields[1]}, c.colour);
        break;
      default:
        got = format_line(fixed_time(), c.level, "ovist_recorder::api", c.message,
                          {c.fields[0], c.fields[1], c.fields[2], c.fields[3]}, c.colour);
    }
    EXPECT_EQ(got, c.line);
  }
}

// The sink keeps a plain pointer to this object, so a Captured must outlive the loggers that write
// to it. It copies each line under the lock, as calls may come from several threads.
struct Captured {
  std::mutex m;
  std::vector<std::string> lines;
  Logger::Sink sink() {
    return [this](std::string_view l) {
      std::lock_guard lk(m);
      lines.emplace_back(l);
    };
  }
};

// The part of a line after the timestamp.
std::string body(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST(Logger, FiltersAndWritesFields) {
  Captured out;
  Logger logger(*Filter::parse("info,ovist_recorder=debug"), out.sink(), false);
  logger.debug("ovist_recorder::cloud::connector", "connected", {{"attempt", 3}, {"url", "wss://x"}});
  logger.debug("ovist_protocol", "hidden");
  logger.trace("ovist_recorder", "hidden too");
  logger.warn("ovist_protocol::settings", "odd", {{"key", "a b"}});
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(body(out.lines[0]), "DEBUG ovist_recorder::cloud::connector: connected attempt=3 url=wss://x\n");
  EXPECT_EQ(body(out.lines[1]), " WARN ovist_protocol::settings: odd key=\"a b\"\n");
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
  Captured out;
  Logger logger(*Filter::parse("trace"), out.sink(), false);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) logger.info("ovist_recorder::x", "tick", {{"thread", t}, {"i", i}});
    });
  for (auto& t : ts) t.join();
  // 4 threads times 100 events. The threads have been joined, so lines can be read without the
  // lock.
  ASSERT_EQ(out.lines.size(), 400u);
  for (const auto& l : out.lines) {
    EXPECT_EQ(l.back(), '\n');
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 1);
  }
}

TEST(Logger, MacrosUseTheInstalledLogger) {
  auto out = std::make_shared<Captured>();
  install(std::make_unique<Logger>(*Filter::parse("ovist_recorder=info"), out->sink(), false));
  int formatted = 0;
  auto costly = [&] {
    ++formatted;
    return 1;
  };
  OVIST_LOG_INFO("ovist_recorder::orchestrator", "started", {"captures", 2}, {"mode", "run"});
  // Debug is below the installed info level, so the macro must not evaluate its field arguments:
  // costly would raise the counter.
  OVIST_LOG_DEBUG("ovist_recorder::orchestrator", "skipped", {"value", costly()});
  OVIST_LOG_WARN("ovist_recorder", "no fields");
  OVIST_LOG_ERROR("elsewhere", "filtered out");
  // The replacement goes in before out is gone, since the installed logger's sink points into it
  // and would outlive this test.
  install(std::make_unique<Logger>(*Filter::parse("off"), [](std::string_view) {}, false));
  EXPECT_EQ(formatted, 0);  // fields of filtered events are never formatted
  ASSERT_EQ(out->lines.size(), 2u);
  EXPECT_EQ(body(out->lines[0]), " INFO ovist_recorder::orchestrator: started captures=2 mode=run\n");
  EXPECT_EQ(body(out->lines[1]), " WARN ovist_recorder: no fields\n");
}

}  // namespace
}  // namespace ovist_runtime::log
