// Reply bodies: every kind written and read back, their faults, and the indented form.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api_values.h"
#include "protocol/api/response_body.h"

namespace ovist_protocol::api {
namespace {

using testing::id_of;
using testing::kOther;

// Shared by the table of bodies and the indented form, whose expected texts spell out these
// values, so a change here must be made in both. Start and end differ (1 and 2) so that swapping
// them would show.
library::MuteRange mute_range() {
  library::MuteRange m;
  m.id = id_of<MuteRangeId>(kOther);
  m.track_id = AudioTrackId{"mic"};
  m.range = {MediaTime{1}, MediaTime{2}};
  m.source = library::MuteSource::push_to_talk;
  return m;
}

// One body to write and read back, with its compact text where this test fixes it.
struct BodyCase {
  ResponseBody body;
  std::string text;  // the written form; empty where the payload records' own tests fix it
};

// Holds at least one row for each kind of body; the test below counts them. Some lists appear both
// empty and with one default record, so that reading an element is exercised as well as reading an
// empty list.
std::vector<BodyCase> all_bodies() {
  const std::string o(kOther);
  // The written form of mute_range(), used by both the list body and the single body.
  const std::string range_text =
      R"({"id":")" + o + R"(","trackId":"mic","range":{"start":1,"end":2},"source":"pushToTalk"})";
  // Members not set here keep their defaults, which is why the expected text shows `catalogued`
  // and `events` as false and `exe` and `icon` as null.
  games::InstalledGame game;
  game.game = GameId{"cs2"};
  game.name = "Counter-Strike 2";
  game.launcher = games::Launcher::steam;
  game.install_path = "D:\\cs2";
  return {
      {bodies::Empty{}, R"({"type":"empty"})"},
      {bodies::Status{}, ""},
      {bodies::Settings{}, ""},
      {bodies::Sessions{{}, std::nullopt}, R"({"type":"sessions","sessions":[],"nextCursor":null})"},
      {bodies::Sessions{{library::Session{}}, "1700000000000." + o}, ""},
      {bodies::Session{}, ""},
      {bodies::Segments{{library::SegmentInfo{}}}, ""},
      {bodies::Events{{}}, R"({"type":"events","events":[]})"},
      {bodies::Clips{{}, "-5." + o}, R"({"type":"clips","clips":[],"nextCursor":"-5.)" + o + "\"}"},
      {bodies::Clips{{library::Clip{}}, std::nullopt}, ""},
      {bodies::Clip{}, ""},
      {bodies::Job{}, ""},
      {bodies::Jobs{{}}, R"({"type":"jobs","jobs":[]})"},
      {bodies::CaptureDevices{}, R"({"type":"captureDevices","devices":{"encoders":[],"monitors":[],"windows":[],"audioDevices":[]}})"},
      {bodies::Monitors{{status::MonitorInfo{}}}, ""},
      {bodies::Transfer{}, ""},
      {bodies::Transfers{{}}, R"({"type":"transfers","transfers":[]})"},
      {bodies::PcSettings{}, ""},
      {bodies::AccountSettings{}, ""},
      {bodies::Diagnostics{}, ""},
      {bodies::CloudLink{status::CloudLink{status::CloudLink::Unlinked{}}},
       R"({"type":"cloudLink","link":{"type":"unlinked"}})"},
      {bodies::CorvaneLink{status::CorvaneLink{status::CorvaneLink::Failed{status::LinkPlatform::steam,
                                                                           status::CorvaneLinkError::offline}}},
       R"({"type":"corvaneLink","link":{"type":"failed","platform":"steam","reason":"offline"}})"},
      {bodies::MuteRanges{{mute_range()}}, R"({"type":"muteRanges","ranges":[)" + range_text + "]}"},
      {bodies::MuteRange{mute_range()}, R"({"type":"muteRange","mute":)" + range_text + "}"},
      {bodies::Volumes{{}}, R"({"type":"volumes","volumes":[]})"},
      {bodies::InstalledGames{{game}, true},
       R"({"type":"installedGames","games":[{"game":"cs2","catalogued":false,"events":false,"name":"Counter-Strike 2",)"
       R"("launcher":"steam","installPath":"D:\\cs2","exe":null,"icon":null}],"scanning":true})"},
      {bodies::InstalledGame{game}, ""},
      {bodies::AudioTest{}, ""},
      {bodies::AudioPrograms{{status::AudioProgram{}}}, ""},
      {bodies::PlaybackPlan{}, R"({"type":"playbackPlan","plan":{"pieces":[]}})"},
  };
}

TEST(ResponseBody, EveryKindWritesAndReadsBack) {
  // Collects variant indices rather than counting rows, because a kind may have several: sessions
  // and clips have two each and must count once.
  std::set<std::size_t> kinds;
  for (const auto& c : all_bodies()) {
    kinds.insert(c.body.index());
    const std::string text = c.body.serialize();
    // An empty text means that the row fixes no exact form; the tag and round-trip checks below
    // still apply to it.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    // The tag must be the very first member, even though the reader also accepts it later in the
    // object.
    EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(c.body.tag()) + "\"")) << text;
    auto back = ResponseBody::deserialize(text);
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    // Compares values rather than text, so a member lost in both writing and reading still shows
    // when the row sets it to something other than its default.
    EXPECT_EQ(*back, c.body) << text;
    // The indented text goes through the same reader and must give the same body, so the added
    // whitespace carries no meaning.
    auto pretty = ResponseBody::deserialize(c.body.serialize_pretty());
    ASSERT_TRUE(pretty) << pretty.error().display();
    EXPECT_EQ(*pretty, c.body) << text;
  }
  // Ties the table to the variant: a new alternative without a row leaves the set one short and
  // fails here.
  EXPECT_EQ(kinds.size(), std::variant_size_v<ResponseBody::Variants>) << "the table leaves out a body";
}

TEST(ResponseBody, ReadsLooseForms) {
  const std::string o(kOther);
  // Covers input the writer doesn't produce: the tag last, unknown members, optional members left
  // out, and the array form. In `["installedGames",[]]` the first element is the tag, the second
  // is `games`, and the missing third leaves `scanning` at its default. The nested link may take
  // the array form too. An unknown member is skipped whole, even if it contains a known name with
  // a wrong type.
  const struct {
    std::string text;
    ResponseBody want;
  } cases[] = {
      {R"({"type":"empty","status":{"x":1}})", bodies::Empty{}},
      {R"({"sessions":[],"type":"sessions"})", bodies::Sessions{}},
      {R"({"type":"clips","clips":[],"nextCursor":null})", bodies::Clips{}},
      {R"({"type":"installedGames","games":[]})", bodies::InstalledGames{}},
      {R"(["installedGames",[]])", bodies::InstalledGames{}},
      {R"({"type":"jobs","jobs":[],"extra":{"jobs":5}})", bodies::Jobs{}},
      {R"({"type":"cloudLink","link":["unlinked"]})", bodies::CloudLink{status::CloudLink{status::CloudLink::Unlinked{}}}},
  };
  for (const auto& c : cases) {
    auto r = ResponseBody::deserialize(c.text);
    // The fault is printed before the dereference below, which needs a good read.
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ResponseBody, Faults) {
  // Names the tags in the order the reader lists them, so adding, renaming or moving a kind
  // changes this text.
  const std::string tags =
      "one of `empty`, `status`, `settings`, `sessions`, `session`, `segments`, `events`, `clips`, `clip`, `job`, "
      "`jobs`, `captureDevices`, `monitors`, `transfer`, `transfers`, `pcSettings`, `accountSettings`, "
      "`diagnostics`, `cloudLink`, `corvaneLink`, `muteRanges`, `muteRange`, `volumes`, `installedGames`, "
      "`installedGame`, `audioTest`, `audioPrograms`, `playbackPlan`";
  // A complete, valid range, so that the row giving `mute` twice can fail on the repetition alone.
  const std::string range = R"({"id":")" + std::string(kOther) +
                            R"(","trackId":"mic","range":{"start":1,"end":2},"source":"user"})";
  // Lengths in the array form leave out the tag: `["jobs"]` has length 0, and
  // `["installedGames",[],false,1]` has length 3 where 2 are allowed. Too few elements name the
  // variant, while too many name just the allowed number. `scanning` may be missing, as the loose
  // forms show, but null is refused.
  const struct {
    std::string text;
    std::string fault;  // without the position
  } cases[] = {
      {R"({"type":"Status"})", "unknown variant `Status`, expected " + tags},
      {R"({"type":"sessions","nextCursor":null})", "missing field `sessions`"},
      {R"({"type":"jobs"})", "missing field `jobs`"},
      {R"({"type":"installedGames","scanning":false})", "missing field `games`"},
      {R"({"type":"installedGames","games":[],"scanning":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"muteRange","mute":)" + range + R"(,"mute":)" + range + "}", "duplicate field `mute`"},
      {R"(["jobs"])", "invalid length 0, expected struct variant ResponseBody::Jobs with 1 element"},
      {R"(["pcSettings"])", "invalid length 0, expected struct variant ResponseBody::PcSettings with 1 element"},
      {R"(["installedGames"])", "invalid length 0, expected struct variant ResponseBody::InstalledGames with 2 elements"},
      {R"(["installedGames",[],false,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["jobs",[],1])", "invalid length 2, expected 1 element in sequence"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ResponseBody"},
      {R"({"type":"corvaneLink","link":null})", "invalid type: null, expected internally tagged enum CorvaneLink"},
  };
  for (const auto& c : cases) {
    auto r = ResponseBody::deserialize(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.fault) << c.text;
  }
}

TEST(ResponseBody, IndentedForm) {
  // Each level is indented by two spaces, with a space after the colon and no newline at the end.
  EXPECT_EQ(ResponseBody{bodies::Empty{}}.serialize_pretty(), "{\n  \"type\": \"empty\"\n}");
  EXPECT_EQ(ResponseBody{bodies::MuteRanges{{mute_range()}}}.serialize_pretty(),
            "{\n"
            "  \"type\": \"muteRanges\",\n"
            "  \"ranges\": [\n"
            "    {\n"
            "      \"id\": \"" + std::string(kOther) + "\",\n"
            "      \"trackId\": \"mic\",\n"
            "      \"range\": {\n"
            "        \"start\": 1,\n"
            "        \"end\": 2\n"
            "      },\n"
            "      \"source\": \"pushToTalk\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty list stays on one line as `[]` instead of being opened over two.
  EXPECT_EQ(ResponseBody{bodies::Sessions{}}.serialize_pretty(),
            "{\n  \"type\": \"sessions\",\n  \"sessions\": [],\n  \"nextCursor\": null\n}");
}

}  // namespace
}  // namespace ovist_protocol::api
