// The runtime record's file text, written and read back.
#include "protocol/api/runtime_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovist_protocol::api {
namespace {

// Writing is pinned character by character: two-space indent, members in declaration order, and no
// line break after the closing brace.
TEST(RuntimeInfo, WritesSixLinesWithoutFinalLineBreak) {
  const RuntimeInfo info{.port = 47820, .pid = 4242, .api_version = 1,
                         .started_at = UnixMillis{1767225600123}};
  EXPECT_EQ(info.serialize(),
            "{\n"
            "  \"port\": 47820,\n"
            "  \"pid\": 4242,\n"
            "  \"apiVersion\": 1,\n"
            "  \"startedAt\": 1767225600123\n"
            "}");
  // Reading the written text back must give an equal record, so the writer and the reader are held
  // to one another here as well as to the fixed text.
  EXPECT_EQ(RuntimeInfo::parse(info.serialize()), info);
}

TEST(RuntimeInfo, WritesEachMemberAtItsFullRange) {
  // The lowest 64-bit value is spelled as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal before the minus sign is applied.
  const RuntimeInfo info{.port = 65535, .pid = 4294967295u, .api_version = 1,
                         .started_at = UnixMillis{-9223372036854775807 - 1}};
  // The compact writer uses the same names and order as serialize(), without spaces or line
  // breaks.
  EXPECT_EQ(json::to_json(info),
            R"({"port":65535,"pid":4294967295,"apiVersion":1,"startedAt":-9223372036854775808})");
  EXPECT_EQ(RuntimeInfo::parse(info.serialize()), info);
}

// Every text here must give the same record: members in either order, an unknown nested member
// that is skipped, a bare array taken by position, and whitespace on both sides.
TEST(RuntimeInfo, ReadsTheAcceptedForms) {
  const RuntimeInfo expected{.port = 5, .pid = 6, .api_version = 7, .started_at = UnixMillis{8}};
  const std::vector<std::string> texts{
      R"({"port":5,"pid":6,"apiVersion":7,"startedAt":8})",
      R"({"startedAt":8,"apiVersion":7,"pid":6,"port":5})",
      R"({"port":5,"extra":{"a":[1,{"b":null}]},"pid":6,"apiVersion":7,"startedAt":8})",
      "[5, 6, 7, 8]",
      " \t\r\n{\"port\":5,\"pid\":6,\"apiVersion\":7,\"startedAt\":8} \t\r\n",
  };
  for (const auto& text : texts) {
    auto read = RuntimeInfo::parse(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().display();
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(RuntimeInfo, RefusesBrokenFilesWithTheReaderText) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count from 1 and point at the character where reading stopped. In the first case that
  // is the closing brace, character 39, since a missing member is known only there; in the second
  // it is the closing quote of the repeated name, character 16. An empty text stops at column 0.
  const std::vector<Case> cases{
      {R"({"port":5,"apiVersion":7,"startedAt":8})", "missing field `pid` at line 1 column 39"},
      {R"({"port":5,"port":5,"pid":6,"apiVersion":7,"startedAt":8})",
       "duplicate field `port` at line 1 column 16"},
      {R"({"port":5,"pid":6,"apiVersion":7,"startedAt":8} x)", "trailing characters at line 1 column 49"},
      {R"({"port":65536,"pid":6,"apiVersion":7,"startedAt":8})",
       "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {"[5,6,7]", "invalid length 3, expected struct RuntimeInfo with 4 elements at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = RuntimeInfo::parse(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().display(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace ovist_protocol::api
