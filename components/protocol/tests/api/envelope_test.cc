// The request and reply envelopes, the handling of one text frame, and command errors on the wire.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <variant>

#include "api_values.h"
#include "protocol/api/client_message.h"
#include "protocol/api/command_error.h"
#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"
#include "support/growth.h"

namespace ovist_protocol::api {
namespace {

using testing::id_of;
using testing::kClip;

// Follows a text frame from its JSON to the reply. ClientMessage and ServerMessage are first read
// and written on their own, then read_text_frame puts them together and gives one of three
// outcomes: the request, a ServerMessage that refuses it under its id, or a FrameClose when no
// usable id can be had from the text. The id is looked up apart from the command, so a command
// that cannot be read is still answered. Further tests bound the memory and time a frame may cost,
// and fix how a CommandError turns into the ApiError that an error reply carries.
TEST(ClientMessage, ReadsAndWrites) {
  const struct {
    std::string text;
    ClientMessage want;
  } cases[] = {
      {R"({"id":0,"command":{"type":"getStatus"}})", {0, commands::GetStatus{}}},
      {R"({"id":4294967295,"command":{"type":"getStatus"}})", {4294967295u, commands::GetStatus{}}},
      {R"({"command":{"seconds":30,"type":"saveReplay"},"id":7})", {7, commands::SaveReplay{30}}},
      {R"( {"extra":[1,{"a":null}],"id":2,"command":["saveReplay",30]} )", {2, commands::SaveReplay{30}}},
  };
  for (const auto& c : cases) {
    auto r = ClientMessage::deserialize(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The id is written ahead of the command, while the rows above show that either order is read.
  EXPECT_EQ((ClientMessage{1, commands::LinkCloud{"https://c", "K", "This PC"}}).serialize(),
            R"({"id":1,"command":{"type":"linkCloud","url":"https://c","code":"K","name":"This PC"}})");
}

// The id must be a whole number from 0 to 4294967295. One more, 4294967296, is refused rather than
// wrapped to 0, and 1.5, a string and null are refused by type. The column is that of the last
// character of the offending token: in {"id":-1 the number ends at 8. Text after the closing brace
// is a fault too, reported at the x in column 41.
TEST(ClientMessage, Faults) {
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":1})", "missing field `command` at line 1 column 8"},
      {R"({"id":1,"id":1,"command":{"type":"getStatus"}})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":-1,"command":{"type":"getStatus"}})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id":4294967296,"command":{"type":"getStatus"}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {R"({"id":1.5,"command":{"type":"getStatus"}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
      {R"({"id":"1","command":{"type":"getStatus"}})", R"(invalid type: string "1", expected u32 at line 1 column 9)"},
      {R"({"id":null,"command":{"type":"getStatus"}})", "invalid type: null, expected u32 at line 1 column 10"},
      {R"({"id":1,"command":{"type":"getStatus"}} x)", "trailing characters at line 1 column 41"},
  };
  for (const auto& c : cases) {
    auto r = ClientMessage::deserialize(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.fault) << c.text;
  }
}

// Tags are nested: the outer type tells a response from an event, the type in result tells ok from
// err, and a body or an event has a type of its own. A pushed event carries no id, as it answers
// no request.
TEST(ServerMessage, WritesEachFrame) {
  const auto cid = id_of<ClipId>(kClip);
  EXPECT_EQ(ServerMessage::ok(3, ResponseBody{bodies::Empty{}}).serialize(),
            R"({"type":"response","id":3,"result":{"type":"ok","body":{"type":"empty"}}})");
  EXPECT_EQ(ServerMessage::err(4, ApiError{ErrorCode::not_found, "clip x does not exist"}).serialize(),
            R"({"type":"response","id":4,"result":{"type":"err","error":{"code":"notFound","message":"clip x does not exist"}}})");
  EXPECT_EQ(ServerMessage::pushed(status::DaemonEvent{status::DaemonEventKinds::OpenClip{cid}}).serialize(),
            R"({"type":"event","event":{"type":"openClip","clipId":")" + std::string(kClip) + "\"}}");
}

// A tag may come after the members it governs, at the outer level and inside result, body and
// event alike, and unknown members such as x and extra are passed over. The writer gives an error
// code as a bare string; here it is read as an object of one member, and {"conflict":null} and
// {"conflict":{}} both give ErrorCode::conflict.
TEST(ServerMessage, ReadsWithTagsAnywhere) {
  const auto cid = id_of<ClipId>(kClip);
  const struct {
    std::string text;
    ServerMessage want;
  } cases[] = {
      {R"({"id":9,"result":{"body":{"type":"empty","x":1},"type":"ok"},"type":"response"})",
       ServerMessage::ok(9, ResponseBody{bodies::Empty{}})},
      {R"({"type":"response","id":1,"extra":2,"result":{"type":"err","error":{"message":"m","code":{"conflict":null}},"x":0}})",
       ServerMessage::err(1, ApiError{ErrorCode::conflict, "m"})},
      {R"({"type":"response","id":1,"result":{"type":"err","error":{"message":"m","code":{"conflict":{}}}}})",
       ServerMessage::err(1, ApiError{ErrorCode::conflict, "m"})},
      {R"({"event":{"clipId":")" + std::string(kClip) + R"(","type":"openClip"},"type":"event"})",
       ServerMessage::pushed(status::DaemonEvent{status::DaemonEventKinds::OpenClip{cid}})},
  };
  for (const auto& c : cases) {
    auto r = ServerMessage::deserialize(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// The rows work inwards, from the outer tag to the id and result of a response, then to the
// result's own tag and the member that tag calls for: body for ok, error for err. The last row
// gives an event in array form with its tag and nothing else. The tag does not count towards the
// length, so the length is 0.
TEST(ServerMessage, Faults) {
  const struct {
    std::string text;
    std::string fault;  // read from the buffered object: no position
  } cases[] = {
      {R"({"id":1})", "missing field `type`"},
      {R"({"type":"reply"})", "unknown variant `reply`, expected `response` or `event`"},
      {R"("response")", R"(invalid type: string "response", expected internally tagged enum ServerMessage)"},
      {R"({"type":"response","result":{"type":"ok","body":{"type":"empty"}}})", "missing field `id`"},
      {R"({"type":"response","id":1})", "missing field `result`"},
      {R"({"type":"response","id":1,"result":{"body":{"type":"empty"}}})", "missing field `type`"},
      {R"({"type":"response","id":1,"result":{"type":"fine"}})", "unknown variant `fine`, expected `ok` or `err`"},
      {R"({"type":"response","id":1,"result":{"type":"ok"}})", "missing field `body`"},
      {R"({"type":"response","id":1,"result":{"type":"err"}})", "missing field `error`"},
      {R"({"type":"response","id":1,"result":5})", "invalid type: integer `5`, expected internally tagged enum ResponseResult"},
      {R"({"type":"event","event":["openClip"]})",
       "invalid length 0, expected struct variant DaemonEvent::OpenClip with 1 element"},
  };
  for (const auto& c : cases) {
    auto r = ServerMessage::deserialize(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.fault) << c.text;
  }
}

// A reply needs an id that is a whole u32, and the id may stand after the command. With id given
// twice the reply goes under the last one, here 2, although the fault is the doubled member. Where
// the id is missing, negative, too large, 1.0 or a string, the outcome is a close. So it is for
// text that breaks off or has something after its end, though an id could be seen in it.
TEST(Frame, RequestsRepliesAndCloses) {
  auto request = read_text_frame(R"({"id":5,"command":{"type":"saveReplay","seconds":30}})");
  ASSERT_TRUE(std::holds_alternative<ClientMessage>(request));
  EXPECT_EQ(std::get<ClientMessage>(request), (ClientMessage{5, commands::SaveReplay{30}}));

  const struct {
    std::string text;
    std::string reply;  // the frame sent back, or empty for a close with 1007
  } cases[] = {
      {R"({"id":5,"command":{"type":"fly"}})",
       R"({"type":"response","id":5,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"
       R"(unknown variant `fly`, expected one of `getStatus`, )"},
      {R"({"command":{"type":"saveReplay"},"id":0})",
       R"({"type":"response","id":0,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"
       R"(missing field `seconds` at line 1 column 32"}}})"},
      {R"({"id":4294967295,"command":"getStatus"})",
       R"({"type":"response","id":4294967295,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"
       R"(invalid type: string \"getStatus\", expected internally tagged enum Command at line 1 column 38"}}})"},
      {R"({"id":1,"id":2,"command":{"type":"getStatus"}})",
       R"({"type":"response","id":2,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"
       R"(duplicate field `id` at line 1 column 12"}}})"},
      {"[1,2,3]", ""},
      {R"({"command":{"type":"fly"}})", ""},
      {R"({"id":4294967296,"command":{"type":"getStatus"}})", ""},
      {R"({"id":-1,"command":{"type":"getStatus"}})", ""},
      {R"({"id":1.0,"command":{"type":"getStatus"}})", ""},
      {R"({"id":"1","command":{"type":"getStatus"}})", ""},
      {R"({"id":1,"command":{"type":"getStatus"})", ""},
      {"", ""},
      // The id is the last one given; one that is no number is passed over unread.
      {R"({"id":[1],"id":5,"command":{"type":"getStatus"}})",
       R"({"type":"response","id":5,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"},
      {R"({"id":5,"id":"5","command":{"type":"fly"}})", ""},
      {R"({"id":5,"command":{"type":"fly"}} x)", ""},
  };
  for (const auto& c : cases) {
    auto outcome = read_text_frame(c.text);
    if (c.reply.empty()) {
      ASSERT_TRUE(std::holds_alternative<FrameClose>(outcome)) << c.text;
      // 1007 is the WebSocket close code for a payload that does not fit its message type.
      EXPECT_EQ(std::get<FrameClose>(outcome).code, 1007) << c.text;
      EXPECT_EQ(std::get<FrameClose>(outcome).reason, "messages must be ClientMessage JSON");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ServerMessage>(outcome)) << c.text;
    // Compared by its start, so a row can stop where the long list of command names begins, or
    // ahead of a fault whose wording it does not fix.
    EXPECT_TRUE(std::get<ServerMessage>(outcome).serialize().starts_with(c.reply)) << c.text << "\n"
                                                                                 << std::get<ServerMessage>(outcome).serialize();
  }
  // 1003 is the WebSocket close code for a kind of data the endpoint does not accept. The outcome
  // is a constant, not the result of a read.
  EXPECT_EQ(kBinaryFrame, (FrameClose{1003, "binary messages are not supported"}));
}

// A command is buffered until its tag is known, within a memory budget relative to the frame;
// the id lookup passes over every other member without buffering it.
TEST(Frame, OversizedBuffersAreRefusedAndTheIdIsStillFound) {
  // Builds an array of 1,000,001 zeros in 2,000,003 characters, about two for each number. Short
  // numbers are a costly shape to buffer, as each becomes a value that takes more memory than its
  // text.
  std::string zeros = "[0";
  for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
  zeros += ']';
  const std::string tag_first = R"({"id":7,"command":{"type":"saveReplay","seconds":1,"junk":)" + zeros + "}}";
  // Holds the same members as tag_first, but with the type last, so junk has to be buffered before
  // the reader knows which command it belongs to.
  const std::string tag_last = R"({"id":7,"command":{"seconds":1,"junk":)" + zeros + R"(,"type":"saveReplay"}})";
  const std::string refused =
      R"({"type":"response","id":7,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: )"
      "value too large to buffer (more than ";
  // Tag first, the command is read in place: the unknown member is passed over unbuffered (the
  // frame, past the cap of a whole command, is then refused).
  ASSERT_TRUE(ClientMessage::deserialize(tag_first));
  auto capped = read_text_frame(tag_first);
  ASSERT_TRUE(std::holds_alternative<ServerMessage>(capped));
  // The cap on length is a limit of its own, apart from the memory budget: this command needs no
  // buffer for junk and is still refused.
  EXPECT_NE(std::get<ServerMessage>(capped).serialize().find("invalid command: command is longer than"), std::string::npos);
  for (const std::string& text : {tag_last}) {
    auto outcome = read_text_frame(text);
    ASSERT_TRUE(std::holds_alternative<ServerMessage>(outcome));
    std::string reply = std::get<ServerMessage>(outcome).serialize();
    // The budget is five bytes for each two characters of the frame. The halving comes first and
    // in whole numbers, so this frame of 2,000,063 characters gives 1,000,031 * 5 = 5,000,155
    // bytes. The expected text stops before the column, which depends on how far the reader got.
    EXPECT_TRUE(reply.starts_with(refused + std::to_string(text.size() / 2 * 5) + " bytes in memory) at line 1 column "))
        << reply.substr(0, 300);
  }

  // Here the large array lies beside the command, not in it. The reply has to name fly, which
  // shows that the id was found behind the array and that the array did not use up the command's
  // budget.
  auto beside = read_text_frame(R"({"junk":)" + zeros + R"(,"id":7,"command":{"type":"fly"}})");
  ASSERT_TRUE(std::holds_alternative<ServerMessage>(beside));
  EXPECT_TRUE(std::get<ServerMessage>(beside).serialize().find("unknown variant `fly`") != std::string::npos);

  // A long text costs about its size, within the budget.
  const std::string note(3'000'000, 'x');
  // The type comes after the note, so all 3,000,000 characters are buffered, and they fit because
  // a string takes about one byte a character against a budget of two and a half.
  // ClientMessage::deserialize is called directly, since read_text_frame also caps the length and
  // has refused a shorter command above.
  auto with_note = ClientMessage::deserialize(R"({"id":7,"command":{"note":")" + note + R"(","type":"saveReplay","seconds":1}})");
  ASSERT_TRUE(with_note);
  EXPECT_EQ(*with_note, (ClientMessage{7, commands::SaveReplay{1}}));
}

// Each error keeps its kind as the code of the same name. A text given to bad_request, not_found,
// conflict or unavailable passes through as it is. not_yet_available and expired build theirs from
// two times, the one asked for and the limit it misses: 5000000 lies past the sealed 4000000, and
// -1 lies before 0. internal puts a prefix in front, so x becomes internal error: x.
TEST(CommandError, BecomesApiError) {
  const struct {
    CommandError error;
    ApiError want;
  } cases[] = {
      {CommandError::bad_request("seconds must be at least 1"), {ErrorCode::bad_request, "seconds must be at least 1"}},
      {CommandError::not_found("clip x does not exist"), {ErrorCode::not_found, "clip x does not exist"}},
      {CommandError::conflict("nothing is recording"), {ErrorCode::conflict, "nothing is recording"}},
      {CommandError::not_yet_available(MediaTime{5000000}, MediaTime{4000000}),
       {ErrorCode::not_yet_available,
        "range ends at MediaTime(5000000) but the session is only sealed until MediaTime(4000000)"}},
      {CommandError::expired(MediaTime{-1}, MediaTime{0}),
       {ErrorCode::expired, "range starts at MediaTime(-1) but the buffer only holds media from MediaTime(0)"}},
      {CommandError::unavailable(std::string(kShuttingDown)), {ErrorCode::unavailable, "the recorder is shutting down"}},
      {CommandError::internal("x"), {ErrorCode::internal, "internal error: x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_api_error(), c.want) << c.want.message;
  EXPECT_EQ(json::to_json(CommandError::internal("x").to_api_error()),
            R"({"code":"internal","message":"internal error: x"})");
}

// A frame's reading costs in step with the frame whatever its shape: nesting to near the limit,
// a command buffered until its tag, members passed over. 16 times the frame within 64 times the
// time and 32 times the memory held.
TEST(Frame, ReadingCostsInStepWithTheFrame) {
  // Joins n copies of a piece with the separator between them and none at the ends, so the result
  // can stand inside JSON brackets: 0 taken three times gives 0,0,0.
  auto repeat = [](std::string_view piece, int n, std::string_view sep = ",") {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += sep;
      out += piece;
    }
    return out;
  };
  // One hundred arrays inside each other around a single 0, 201 characters in all. The frames
  // below put it inside further arrays and objects, which add to the depth.
  const std::string deep = std::string(100, '[') + "0" + std::string(100, ']');
  // frame(n) must give a text whose length grows in step with n, or the ratios checked below say
  // nothing about the reader.
  struct Shape {
    const char* name;
    std::function<std::string(int)> frame;
  };
  // The shapes differ in where their weight goes: into the command's buffer when the tag comes
  // last, or past the reader when the tag comes first or the weight lies beside the command.
  const Shape shapes[] = {
      {"deep arrays, tag last",
       [&](int n) { return R"({"id":7,"command":{"junk":[)" + repeat(deep, n) + R"(],"type":"saveReplay","seconds":1}})"; }},
      {"deep arrays beside the id", [&](int n) { return R"({"junk":[)" + repeat(deep, n) + R"(],"id":7,"command":{"type":"fly"}})"; }},
      {"a long note, tag last",
       [&](int n) { return R"({"id":7,"command":{"note":")" + std::string(n * 200, 'x') + R"(","type":"saveReplay","seconds":1}})"; }},
      {"members passed over, tag first",
       [&](int n) {
         std::string members;
         // fmt writes one brace for each doubled one, so the first member comes out as
         // ,"m0":{"a":[1,2,{"b":null}]}. The number makes the names distinct, so no member is
         // given twice.
         for (int i = 0; i < n; ++i) members += fmt::format(R"(,"m{}":{{"a":[1,2,{{"b":null}}]}})", i);
         return R"({"id":7,"command":{"type":"saveReplay","seconds":1)" + members + "}}";
       }},
      {"members buffered, tag last",
       [&](int n) {
         std::string members;
         // The comma stands behind each member here, since the type follows them. In the shape
         // above it stands in front, since seconds comes before.
         for (int i = 0; i < n; ++i) members += fmt::format(R"("m{}":{{"a":[1,2,{{"b":null}}]}},)", i);
         return R"({"id":7,"command":{)" + members + R"("type":"saveReplay","seconds":1}})";
       }},
  };
  // The small frame takes 400 pieces and the large one 16 * 400 = 6400. For the long note that is
  // 80,000 characters against 1,280,000.
  constexpr int kSmall = 400;
  for (const auto& shape : shapes) {
    const std::string small = shape.frame(kSmall);
    const std::string large = shape.frame(16 * kSmall);
    const auto one = ovist_runtime::testing::cost_of([&] { return read_text_frame(small); });
    const auto sixteen = ovist_runtime::testing::cost_of([&] { return read_text_frame(large); });
    // Sixteen times the input may take up to 64 times as long, which leaves a factor of four for
    // noise in the timing. Work that grows with the square of the size would take about 256 times
    // as long and fail.
    EXPECT_LT(sixteen.seconds, 64 * one.seconds) << shape.name << ": " << one.seconds << " s, then " << sixteen.seconds;
    // What a refusal holds is its reply, the same at any size.
    EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes + 4096) << shape.name;
  }
}

}  // namespace
}  // namespace ovist_protocol::api
