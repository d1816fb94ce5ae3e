// The caps on what a command carries, as a frame is read: each at its cap and one past it, and
// the member path a refusal names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "api_values.h"
#include "protocol/api/client_message.h"
#include "protocol/api/command_caps.h"
#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"
#include "protocol/library/clip_query.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_protocol::api {
namespace {

using testing::kClip;
using testing::kSession;

std::string id_list(std::string_view id, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '"';
    out += id;
    out += '"';
  }
  return out + "]";
}

std::string pieces(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += fmt::format(R"({}{{"type":"clip","clipId":"{}","range":null}})", i ? "," : "", kClip);
  return out;
}

std::string frame_of(std::string_view command) { return fmt::format(R"({{"id":3,"command":{}}})", command); }

TEST(CommandCaps, EachCapHoldsItsLastAllowedValueAndRefusesTheNext) {
  const std::string eacute = "\\u00e9";  // two bytes once read, six as sent
  std::string escaped_title;
  for (int i = 0; i < 512; ++i) escaped_title += eacute;
  const std::string pad(60'000, 'p');
  std::string padded = R"({"type":"getStatus")";
  for (int i = 0; i < 18; ++i) padded += fmt::format(R"(,"pad{}":"{}")", i, pad);
  padded += "}";

  const struct {
    std::string command;
    std::string fault;  // empty: the command reads
  } cases[] = {
      {R"({"type":"updateClip","clipId":")" + std::string(kClip) + R"(","patch":{"title":")" + std::string(1024, 't') + R"("}})", ""},
      {R"({"type":"updateClip","clipId":")" + std::string(kClip) + R"(","patch":{"title":")" + std::string(1025, 't') + R"("}})",
       "patch.title is longer than 1024 bytes"},
      // A title's bytes are counted once read, not as sent.
      {R"({"type":"updateClip","clipId":")" + std::string(kClip) + R"(","patch":{"title":")" + escaped_title + R"("}})", ""},
      {R"({"type":"updateClip","clipId":")" + std::string(kClip) + R"(","patch":{"title":")" + escaped_title + R"(x"}})",
       "patch.title is longer than 1024 bytes"},
      {R"({"type":"cutClip","clipId":")" + std::string(kClip) + R"(","range":{"start":0,"end":1},"title":")" +
           std::string(1025, 't') + R"("})",
       "title is longer than 1024 bytes"},
      {R"({"type":"addGame","exePath":"/g/game.exe","name":")" + std::string(1025, 'n') + R"("})",
       "name is longer than 1024 bytes"},
      {R"({"type":"addGame","exePath":")" + std::string(65536, 'e') + R"("})", ""},
      {R"({"type":"addGame","exePath":")" + std::string(65537, 'e') + R"("})", "exePath is longer than 65536 bytes"},
      {R"({"type":"searchLibrary","query":{"text":")" + std::string(65537, 'w') + R"(","includeDeleted":false}})",
       "query.text is longer than 65536 bytes"},
      {R"({"type":"deleteClips","clipIds":)" + id_list(kClip, 10'000) + "}", ""},
      {R"({"type":"deleteClips","clipIds":)" + id_list(kClip, 10'001) + "}", "clipIds holds more than 10000 entries"},
      {R"({"type":"restoreClips","clipIds":)" + id_list(kClip, 10'001) + "}", "clipIds holds more than 10000 entries"},
      {R"({"type":"deleteSessions","sessionIds":)" + id_list(kSession, 10'000) + "}", ""},
      {R"({"type":"deleteSessions","sessionIds":)" + id_list(kSession, 10'001) + "}",
       "sessionIds holds more than 10000 entries"},
      {R"({"type":"restoreSessions","sessionIds":)" + id_list(kSession, 10'001) + "}",
       "sessionIds holds more than 10000 entries"},
      {R"({"type":"createJob","spec":{"type":"exportSequence","preset":{"type":"vertical"},"pieces":[)" +
           pieces(1'000) + R"(]},"placement":{"type":"local"}})",
       ""},
      {R"({"type":"createJob","spec":{"type":"exportSequence","preset":{"type":"vertical"},"pieces":[)" +
           pieces(1'001) + R"(]},"placement":{"type":"local"}})",
       "spec.pieces holds more than 1000 entries"},
      // Members the reader ignores count toward the whole command.
      {R"({"type":"getStatus","pad":")" + pad + R"("})", ""},
      {padded, "command is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const std::string text = frame_of(c.command);
    auto outcome = read_text_frame(text);
    if (c.fault.empty()) {
      EXPECT_TRUE(std::holds_alternative<ClientMessage>(outcome)) << c.command.substr(0, 120);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ServerMessage>(outcome)) << c.command.substr(0, 120);
    EXPECT_EQ(std::get<ServerMessage>(outcome).serialize(),
              ServerMessage::err(3, ApiError{ErrorCode::bad_request, "invalid command: " + c.fault}).serialize());
  }
}

// The path of a refusal deep inside a command: objects by member name, lists by index.
TEST(CommandCaps, ARefusalNamesTheMemberPath) {
  const std::string deep = R"({"id":1,"command":{"type":"x","a":[{"b":"c"},{"d":[[1,2],[")" +
                           std::string(65537, 'z') + R"("]]}]}})";
  ASSERT_FALSE(check_member_caps(deep));
  EXPECT_EQ(check_member_caps(deep).error(), "a[1].d[1][0] is longer than 65536 bytes");
  std::string wide = R"({"id":1,"command":{"type":"x","s":{"games":[)";
  for (int i = 0; i < 10'001; ++i) wide += i ? ",0" : "0";
  wide += "]}}}";
  ASSERT_FALSE(check_member_caps(wide));
  EXPECT_EQ(check_member_caps(wide).error(), "s.games holds more than 10000 entries");
  // A name in a list of records is a title-sized text.
  const std::string named = R"({"id":1,"command":{"games":[{"name":"a"},{"name":")" + std::string(1025, 'n') + R"("}]}})";
  ASSERT_FALSE(check_member_caps(named));
  EXPECT_EQ(check_member_caps(named).error(), "games[1].name is longer than 1024 bytes");
}

// The pass over a frame just under the whole cap, in the shapes that cost it most (the most
// entries, escapes, nesting and members the caps let through), against a frame of the same size
// made of long texts: each within 16 times its time, and none holding more than 64 KiB at its
// peak. Every shape passes the caps, so the pass reads all of it. On a quiet machine the dearest
// shape costs about 5 times the long texts; a pass that grew with the square of any of them would
// cost thousands of times more at this size. A busy machine can stall the fastest of five runs of
// one read and not the other's, so a shape over the bound is timed again, beside the long texts
// again, twice at most: a slow pass is slow every time.
TEST(CommandCaps, ThePassCostsWhatItsFrameCostsWhateverItsShape) {
  const auto fill = [](std::string_view piece, std::size_t n, std::string_view sep = ",") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += sep;
      out += piece;
    }
    return out;
  };
  // Members named m0, m1, ... holding `value`, until the frame nears the whole cap.
  const auto members = [](const std::string& value) {
    std::string out = R"({"id":3,"command":{"type":"getStatus")";
    for (int i = 0; out.size() + value.size() + 16 < kCommandBytes; ++i) out += fmt::format(R"(,"m{}":{})", i, value);
    return out + "}}";
  };
  const std::string deep = std::string(120, '[') + "0" + std::string(120, ']');
  const struct {
    const char* name;
    std::string frame;
  } shapes[] = {
      {"one-letter texts, lists at their cap", members("[" + fill(R"("a")", kCommandListEntries) + "]")},
      {"escaped texts at their cap", members("\"" + fill("\\u00e9", 10'000, "") + "\"")},
      {"empty lists, lists at their cap", members("[" + fill("[]", kCommandListEntries) + "]")},
      {"nesting near the reader's limit", members("[" + fill(deep, 400) + "]")},
      {"empty objects, lists at their cap", members("[" + fill("{}", kCommandListEntries) + "]")},
      {"numbers, lists at their cap", members("[" + fill("0", kCommandListEntries) + "]")},
      {"the most members", members("0")},
  };
  const std::string ordinary = members("\"" + std::string(60'000, 'x') + "\"");
  ASSERT_TRUE(check_member_caps(ordinary));
  for (const auto& shape : shapes) {
    ASSERT_GT(shape.frame.size(), kCommandBytes / 8 * 7) << shape.name;
    ASSERT_TRUE(check_member_caps(shape.frame)) << shape.name << ": " << check_member_caps(shape.frame).error();
    double base = 0, took = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      base = ovist_runtime::testing::cost_of([&] { return check_member_caps(ordinary); }).seconds;
      took = ovist_runtime::testing::cost_of([&] { return check_member_caps(shape.frame); }).seconds;
      if (took < 16 * base + 1e-3) break;
    }
    EXPECT_LT(took, 16 * base + 1e-3) << shape.name << ": " << took << " s against " << base;
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] { return check_member_caps(shape.frame); });
    EXPECT_LT(peak, std::size_t{64} << 10) << shape.name;
  }
}

TEST(CommandCaps, ASearchKeepsItsFirstWordsAndIgnoresTheRest) {
  std::string text;
  std::string terms;
  for (std::size_t i = 0; i < kSearchWords + 40; ++i) {
    text += fmt::format("w{} ", i);
    if (i < kSearchWords) terms += fmt::format("{}\"w{}\"*", i ? " " : "", i);
  }
  EXPECT_EQ(library::search_terms(text), terms);
  // The last word counted ends the text without a separator after it.
  text.resize(text.find(fmt::format(" w{} ", kSearchWords)));
  EXPECT_EQ(library::search_terms(text), terms);
}

}  // namespace
}  // namespace ovist_protocol::api
