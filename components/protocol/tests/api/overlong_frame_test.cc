// Frames past the command cap: the id their refusal is sent to, found while the bytes go by in
// pieces of any size, and what the refusal says.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "protocol/api/command_caps.h"
#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"

namespace ovist_protocol::api {
namespace {

std::optional<std::uint32_t> id_in_pieces(std::string_view frame, std::size_t piece) {
  OverlongId scan;
  for (std::size_t at = 0; at < frame.size(); at += piece) scan.feed(frame.substr(at, piece));
  return scan.id();
}

TEST(OverlongFrame, FindsTheIdOfTheOutermostObjectWhateverThePieces) {
  const std::string pad(3000, 'x');
  const struct {
    std::string frame;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {R"({"id":7,"command":{"type":"getStatus","pad":")" + pad + R"("}})", 7},
      {R"({"command":{"type":"getStatus","pad":")" + pad + R"("},"id":4294967295})", 4294967295u},
      {" {\n\"id\" : 12 ,\"command\":{}}\n", 12},
      // The last id given counts, as when the frame is read whole.
      {R"({"id":1,"command":{},"id":2})", 2},
      {R"({"id":1,"command":{},"id":"2"})", std::nullopt},
      // Names are read with their escapes decoded.
      {R"({"\u0069d":5,"command":{}})", 5},
      {R"({"i\u0064":6,"command":{}})", 6},
      // Members of the same name deeper in, and text that looks like one, are not the id.
      {R"({"command":{"id":9,"pad":"\",\"id\":8,"},"x":[{"id":3}]})", std::nullopt},
      {R"({"command":{"pad":"a\\"},"id":10})", 10},
      // Not a whole number that fits 32 bits.
      {R"({"id":4294967296,"command":{}})", std::nullopt},
      {R"({"id":-1,"command":{}})", std::nullopt},
      {R"({"id":1.5,"command":{}})", std::nullopt},
      {R"({"id":1e3,"command":{}})", std::nullopt},
      {R"({"idx":1,"command":{}})", std::nullopt},
      {R"({"i":1,"command":{}})", std::nullopt},
      // Not one object.
      {R"([{"id":1}])", std::nullopt},
      {R"({"id":1,"command":{})", std::nullopt},
      {R"({"id":1,"command":{}} {"id":2})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{4096}}) {
      EXPECT_EQ(id_in_pieces(c.frame, piece), c.id) << c.frame.substr(0, 80) << " in pieces of " << piece;
    }
  }
}

TEST(OverlongFrame, TheRefusalSaysWhatTheCapsSay) {
  const std::string frame = R"({"id":3,"command":{"type":"getStatus","pad":")" + std::string(kCommandBytes, 'x') + R"("}})";
  // What the caps say of a command past the whole cap, whatever it holds.
  const auto caps = check_caps(frame, ClientMessage{});
  ASSERT_FALSE(caps);
  OverlongId scan;
  scan.feed(frame);
  auto outcome = overlong_frame(scan.id());
  const auto* reply = std::get_if<ServerMessage>(&outcome);
  ASSERT_NE(reply, nullptr);
  // The same reply as the frame read whole gets.
  const auto whole = read_text_frame(frame);
  ASSERT_TRUE(std::holds_alternative<ServerMessage>(whole));
  EXPECT_EQ(reply->serialize(), std::get<ServerMessage>(whole).serialize());
  EXPECT_EQ(std::string(kOverlongFrame.reason), caps.error());
  EXPECT_EQ(std::get<FrameClose>(overlong_frame(std::nullopt)), kOverlongFrame);
}

}  // namespace
}  // namespace ovist_protocol::api
