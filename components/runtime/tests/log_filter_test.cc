/*
 * Parses filter texts and asks the resulting Filter whether a target and level are enabled. A text
 * is a comma-separated list of directives, each a bare level that sets the default or a
 * target=level pair for one module path and what lies below it. Tables of cases cover matching and
 * rejected texts; further tests cover the fallback to the default filter when the environment
 * gives nothing usable, the level names and the choice of colour.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

namespace ovist_runtime::log {
namespace {

struct FilterCase {
  std::string_view filter;
  std::string_view target;
  Level level;
  bool enabled;
};

TEST(LogFilter, Enabled) {
  // A directive enables its own level and the more severe ones: with ovist_recorder=warn, warn
  // passes and info does not. A target matches at a :: boundary, so ovist_recorder::cloudy is not
  // below ovist_recorder::cloud; it falls to ovist_recorder=error, which stops warn. With no match
  // and no bare level, even error is off.
  const FilterCase cases[] = {
      // the default filter
      {kDefaultFilter, "ovist_recorder", Level::debug, true},
      {kDefaultFilter, "ovist_recorder::cloud::connector", Level::debug, true},
      {kDefaultFilter, "ovist_recorder::cloud::connector", Level::trace, false},
      {kDefaultFilter, "ovist_protocol::settings", Level::info, true},
      {kDefaultFilter, "ovist_protocol::settings", Level::debug, false},
      {kDefaultFilter, "ovist_recorder_extra", Level::debug, false},  // not a module boundary
      {kDefaultFilter, "ovist_recorde", Level::debug, false},
      {kDefaultFilter, "ovist_recorder::x", Level::error, true},
      // no default level: only named targets
      {"ovist_recorder=warn", "ovist_recorder::api", Level::warn, true},
      {"ovist_recorder=warn", "ovist_recorder::api", Level::info, false},
      {"ovist_recorder=warn", "other", Level::error, false},
      // longest match wins, in either order
      {"ovist_recorder=error,ovist_recorder::cloud=trace", "ovist_recorder::cloud::upload", Level::trace, true},
      {"ovist_recorder::cloud=trace,ovist_recorder=error", "ovist_recorder::cloud::upload", Level::trace, true},
      {"ovist_recorder::cloud=trace,ovist_recorder=error", "ovist_recorder::api", Level::warn, false},
      {"ovist_recorder::cloud=trace,ovist_recorder=error", "ovist_recorder::cloudy", Level::warn, false},
      // off silences, including error
      {"off", "anything", Level::error, false},
      {"trace,ovist_recorder::orchestrator=off", "ovist_recorder::orchestrator", Level::error, false},
      {"trace,ovist_recorder::orchestrator=off", "ovist_recorder::orchestrator::jobs", Level::error, false},
      {"trace,ovist_recorder::orchestrator=off", "ovist_recorder::api", Level::trace, true},
      // a later directive for the same target overrides; a later bare level replaces the default
      {"a=error,a=debug", "a", Level::debug, true},
      {"info,warn", "x", Level::info, false},
      // whitespace, empty directives and case
      {" debug , a::b = ERROR ,", "a::b", Level::warn, false},
      {" debug , a::b = ERROR ,", "a::c", Level::debug, true},
      {"INFO", "x", Level::info, true},
      {"", "x", Level::error, false},
      // exact target
      {"a::b=trace", "a::b", Level::trace, true},
      {"a::b=trace", "a", Level::trace, false},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled)
        << "filter \"" << c.filter << "\" target " << c.target << " level " << level_name(c.level);
  }
}

TEST(LogFilter, InvalidDirectives) {
  // The message quotes the one directive that failed, not the whole text: info,a=verbose reports
  // a=verbose. A module path is refused when empty, when it holds a space inside, and when its
  // separators are not exactly two colons between names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"loud", "invalid log directive \"loud\""},
      {"info,a=verbose", "invalid log directive \"a=verbose\""},
      {"=debug", "invalid log directive \"=debug\""},
      {"a:b=debug", "invalid log directive \"a:b=debug\""},
      {"a::=debug", "invalid log directive \"a::=debug\""},
      {"a:::b=debug", "invalid log directive \"a:::b=debug\""},
      {"a b=info", "invalid log directive \"a b=info\""},
  };
  for (const auto& [text, error] : cases) {
    auto f = Filter::parse(text);
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error(), error);
  }
}

TEST(LogFilter, FromEnvironmentValue) {
  // An unset variable and a blank one both mean the default filter, and neither is an error.
  auto unset = Filter::from_env_value(nullptr);
  EXPECT_FALSE(unset.error);
  EXPECT_TRUE(unset.filter.enabled("ovist_recorder::x", Level::debug));
  EXPECT_FALSE(unset.filter.enabled("ovist_protocol", Level::debug));

  auto blank = Filter::from_env_value("  ");
  EXPECT_FALSE(blank.error);
  EXPECT_TRUE(blank.filter.enabled("ovist_recorder", Level::debug));

  // A valid value replaces the default filter rather than adding to it, so ovist_recorder loses
  // its debug level and even info is off.
  auto set = Filter::from_env_value("warn");
  EXPECT_FALSE(set.error);
  EXPECT_FALSE(set.filter.enabled("ovist_recorder", Level::info));

  auto bad = Filter::from_env_value("shout");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(*bad.error, "invalid log directive \"shout\"");
  EXPECT_TRUE(bad.filter.enabled("ovist_recorder", Level::debug));  // falls back to the default
}

TEST(LogFilter, FromTheVariable) {
  ::setenv(kFilterVariable, "ovist_recorder::api=trace", 1);
  // Read while the variable is set; it is cleared straight after, so other tests in the process do
  // not see it.
  auto f = Filter::from_env();
  ::unsetenv(kFilterVariable);
  EXPECT_TRUE(f.filter.enabled("ovist_recorder::api", Level::trace));
  EXPECT_FALSE(f.filter.enabled("ovist_recorder::orchestrator", Level::error));
}

TEST(LogFilter, Levels) {
  EXPECT_EQ(parse_level("trace"), Level::trace);
  EXPECT_EQ(parse_level("Warn"), Level::warn);
  // Case does not matter, but a longer spelling of a level is refused.
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  EXPECT_EQ(level_name(Level::warn), "WARN");
}

TEST(LogFilter, Colour) {
  struct Case {
    const char* no_color;
    bool terminal;
    bool colour;
  };
  // Colour needs a terminal and no_color unset or empty. What a non-empty value says does not
  // matter, so 0 turns colour off just as 1 does.
  for (const auto& c : {
           Case{nullptr, true, true},
           Case{"", true, true},  // set but empty counts as unset
           Case{"1", true, false},
           Case{"0", true, false},
           Case{nullptr, false, false},
           Case{"", false, false},
           Case{"1", false, false},
       })
    EXPECT_EQ(use_colour(c.no_color, c.terminal), c.colour)
        << (c.no_color ? "\"" + std::string(c.no_color) + "\"" : "unset") << (c.terminal ? " on" : " off") << " a terminal";
}

}  // namespace
}  // namespace ovist_runtime::log
