// Replies to bad frames: whatever the input, the badRequest reply is UTF-8 that reads back with
// our own reader, quotes whole characters and cuts long quoted input.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"
#include "protocol/json.h"

namespace ovist_protocol::api {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The reply's message, after the reply went through the writer and back through the reader.
std::string reply_message(const std::string& frame) {
  auto outcome = read_text_frame(frame);
  auto* reply = std::get_if<ServerMessage>(&outcome);
  if (!reply) return "<no reply>";
  std::string text = reply->serialize();
  auto again = json::from_json<json::Value>(text);
  if (!again) return "<unreadable reply: " + again.error().display() + ">";
  const auto* object = again->get<json::Object>();
  for (const auto& [name, result] : *object) {
    if (name != "result") continue;
    for (const auto& [rname, error] : *result.get<json::Object>())
      if (rname == "error")
        for (const auto& [ename, message] : *error.get<json::Object>())
          if (ename == "message") return *message.get<std::string>();
  }
  return "<no message>";
}

TEST(FrameFaults, RepliesAreUtf8AndQuoteWholeCharacters) {
  const std::string long_name(100'000, 'a');
  const struct {
    std::string frame;
    std::string message;  // the start of the reply's message
  } cases[] = {
      // An identifier with a two-, three- and four-byte character where a digit should be.
      {"{\"id\":1,\"command\":{\"type\":\"getSession\",\"sessionId\":\"\xC3\xA9" + std::string(30, '0') + "\"}}",
       "invalid command: UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `\xC3\xA9`"},
      {"{\"id\":1,\"command\":{\"type\":\"getSession\",\"sessionId\":\"\xE2\x82\xAC" + std::string(29, '0') + "\"}}",
       "invalid command: UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `\xE2\x82\xAC`"},
      {"{\"id\":1,\"command\":{\"type\":\"getSession\",\"sessionId\":\"0\xF0\x9F\x98\x80" + std::string(27, '0') + "\"}}",
       "invalid command: UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `\xF0\x9F\x98\x80`"},
      {R"({"id":1,"command":{"type":"getSession","sessionId":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d8\u00e9"}})",
       "invalid command: UUID parsing failed: invalid group length in group 4: expected 12, found 13"},
      {R"({"id":1,"command":{"type":"getSession","sessionId":"\u00e90190a5b88c3e7a1b9d2e3f4a5b6c7d"}})",
       "invalid command: UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `\xC3\xA9`"},
      // Long names and texts are cut at 256 characters.
      {R"({"id":2,"command":{"type":")" + long_name + R"("}})",
       "invalid command: unknown variant `" + std::string(256, 'a') + "\xE2\x80\xA6`, expected one of `getStatus`, "},
      {R"({"id":3,"command":{"type":")" + repeat("\xC3\xA9", 300) + R"("}})",
       "invalid command: unknown variant `" + repeat("\xC3\xA9", 256) + "\xE2\x80\xA6`, expected one of "},
      {R"({"id":4,"command":{"type":"saveReplay","seconds":")" + repeat("\xE2\x82\xAC", 257) + R"("}})",
       "invalid command: invalid type: string \"" + repeat("\xE2\x82\xAC", 256) + "\xE2\x80\xA6\", expected u32"},
      {R"({"id":5,"command":{"type":"saveReplay","seconds":")" + std::string(256, 'x') + R"("}})",
       "invalid command: invalid type: string \"" + std::string(256, 'x') + "\", expected u32"},
      // Control characters in the input; a frame with bad bytes is no JSON at all and gets no reply
      // (the connection is closed instead).
      {R"({"id":6,"command":{"type":"a\u0007\u001b[2Jb"}})", "invalid command: unknown variant `a\x07\x1b[2Jb`"},
      {"{\"id\":7,\"command\":{\"type\":\"getStatus\",\"x\":\"\xC3\"}}", "<no reply>"},
      {"{\"id\":8,\"command\":{\"type\":\"\xED\xA0\x80\"}}", "<no reply>"},
      {R"({"id":9,"command":{"type":"saveReplay","seconds":"\ud83d\ude00"}})",
       "invalid command: invalid type: string \"\xF0\x9F\x98\x80\", expected u32"},
  };
  for (const auto& c : cases) {
    std::string message = reply_message(c.frame);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.frame.substr(0, 120) << "\n" << message.substr(0, 400);
    EXPECT_LT(message.size(), 2000u);
  }
}

}  // namespace
}  // namespace ovist_protocol::api
