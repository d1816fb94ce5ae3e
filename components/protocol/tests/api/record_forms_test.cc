// Written forms of the records that travel inside replies and events, and of the Corvane
// integration, Steam sign-in and Steam ticket reply records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "api_values.h"
#include "support/read_faults.h"
#include "protocol/api/corvane_integration.h"
#include "protocol/api/http_status.h"
#include "protocol/api/steam_sign_in.h"
#include "protocol/api/steam_ticket_reply.h"
#include "protocol/games/installed_game.h"
#include "protocol/games/kill_calibration.h"
#include "protocol/games/match_summary.h"
#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/library/media_source.h"
#include "protocol/library/storage_volume.h"
#include "protocol/library/mute_range.h"
#include "protocol/status/audio_program.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::api {
namespace {

// Reads `text` as T and writes it back: the written form of what was read.
template <class T>
std::string rewritten(const std::string& text) {
  // A failed read comes back as its fault in angle brackets. It can't equal the JSON a row wants,
  // so the comparison fails and prints the reason instead of stopping the table.
  auto v = json::from_json<T>(text);
  if (!v) return "<" + v.error().display() + ">";
  return json::to_json(*v);
}

// The rows pin what writing settles regardless of the input. Members come out in the record's
// order (a media source read as seq, type, sessionId is written type, sessionId, seq), and absent
// optional members are written as null. NaN also becomes null, since JSON has no such number, and
// the upper-case digits of an id turn to lower case.
TEST(RecordForms, WrittenInPlace) {
  const std::string o(testing::kOther);
  // Both strings of a row are built while the table is initialised, so a read fault in one row
  // shows up as its `got` text and the other rows are still compared. The calibration rows give
  // their keys in descending order and want them ascending: `a` before `z`, and `a` before the
  // longer `ab`.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {json::to_json(status::UploadStatus{}),
       R"({"state":{"type":"idle"},"queuedBytes":0,"bytesPerSecond":0,"capKbps":null,"sessions":[],"clips":[]})"},
      {rewritten<status::AudioProgram>(
           R"({"exe":"discord.exe","name":"Discord","category":"voiceChat","playingAudio":true,"hasWindow":false})"),
       R"({"exe":"discord.exe","name":"Discord","path":null,"category":"voiceChat","playingAudio":true,"hasWindow":false,"icon":null})"},
      {rewritten<status::AudioTest>(
           R"({"id":")" + o + R"(","target":{"type":"mix"},"length":5,"state":{"type":"stopped"}})"),
       R"({"id":")" + o + R"(","target":{"type":"mix"},"length":5,"state":{"type":"stopped"}})"},
      {rewritten<library::MediaSource>(R"({"seq":3,"type":"segment","sessionId":")" + o + "\"}"),
       R"({"type":"segment","sessionId":")" + o + R"(","seq":3})"},
      {rewritten<jobs::SegmentStrip>(R"({"seq":1,"range":{"start":0,"end":2},"tileWidth":160,"tileHeight":90,"tiles":[]})"),
       R"({"seq":1,"range":{"start":0,"end":2},"file":null,"tileWidth":160,"tileHeight":90,"tiles":[]})"},
      {json::to_json(games::KillSample{{0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f}, 2}),
       R"({"confidences":[0.5,null,1.0],"serverKills":2})"},
      {rewritten<library::MuteRange>(R"({"id":"01900000-0000-7000-8000-00000000ABCD","trackId":"mic",)"
                                     R"("range":{"start":0,"end":1},"source":"hotkey"})"),
       R"({"id":"01900000-0000-7000-8000-00000000abcd","trackId":"mic","range":{"start":0,"end":1},"source":"hotkey"})"},
      {rewritten<games::InstalledGame>(R"({"game":"g","catalogued":true,"events":false,"name":"G","launcher":"added",)"
                                       R"("installPath":"C:\\g"})"),
       R"({"game":"g","catalogued":true,"events":false,"name":"G","launcher":"added","installPath":"C:\\g","exe":null,"icon":null})"},
      {games::write_calibrations({{"z", {}}, {"a", {}}}), R"({"a":{"samples":[]},"z":{"samples":[]}})"},
      {games::write_calibrations({{"ab", {}}, {"a", {}}}), R"({"a":{"samples":[]},"ab":{"samples":[]}})"},
      {games::write_calibrations({}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RecordForms, SteamSignIn) {
  // A session ticket has no further members, while a webApi ticket without an identity still
  // writes `identity` as null. This differs from `userAgent` in the client record below, which is
  // left out when unset.
  EXPECT_EQ(json::to_json(SteamSignIn{730, SteamTicketKind{SteamTicketKind::Session{}}}),
            R"({"appId":730,"ticket":{"type":"session"}})");
  EXPECT_EQ(json::to_json(SteamSignIn{730, SteamTicketKind{SteamTicketKind::WebApi{}}}),
            R"({"appId":730,"ticket":{"type":"webApi","identity":null}})");
  const SteamSignIn web{1, SteamTicketKind{SteamTicketKind::WebApi{"corvane"}}};
  EXPECT_EQ(*json::from_json<SteamSignIn>(json::to_json(web)), web);
}

TEST(RecordForms, CorvaneIntegration) {
  // The last member, the user agent, starts unset; the first written form must therefore end after
  // `steam`.
  CorvaneClientConfig client{"https://t", "https://a", "id", "from-the-cloud", "aud", "eu",
                             SteamSignIn{730, SteamTicketKind{SteamTicketKind::Session{}}}, std::nullopt};
  // Kept without the closing braces so that the same text serves both forms: one closes it at
  // once, the other adds `userAgent` first.
  const std::string members =
      R"("tokenUrl":"https://t","apiUrl":"https://a","clientId":"id","clientSecret":"from-the-cloud",)"
      R"("audience":"aud","tenancy":"eu","steam":{"appId":730,"ticket":{"type":"session"}})";
  EXPECT_EQ(json::to_json(CorvaneIntegration{CorvaneIntegration::Disabled{}}), R"({"state":"disabled"})");
  const CorvaneIntegration without{CorvaneIntegration::Enabled{client}};
  EXPECT_EQ(json::to_json(without), R"({"state":"enabled","client":{)" + members + "}}");
  // Has to come after `without` is built from the same client, or that value would carry the user
  // agent too and its expected text would no longer match.
  client.user_agent = "Halvane/0.1.2";
  const CorvaneIntegration with{CorvaneIntegration::Enabled{client}};
  EXPECT_EQ(json::to_json(with), R"({"state":"enabled","client":{)" + members + R"(,"userAgent":"Halvane/0.1.2"}})");
  // The round trip also shows that a missing `userAgent` reads back as unset, because `without`
  // must compare equal to what was read.
  for (const auto& v : {without, with}) EXPECT_EQ(*json::from_json<CorvaneIntegration>(json::to_json(v)), v);
  // This record's tag is called `state`, so a `type` member doesn't stand in for it and the fault
  // names the missing tag.
  EXPECT_EQ(json::from_json<CorvaneIntegration>(R"({"type":"disabled"})").error().message, "missing field `state`");
}

TEST(RecordForms, SteamTicketReply) {
  // The Steam id is text on both sides. As a JSON number read into a double it would lose its last
  // digits: 76561197960287930 lies above 2^53, where it would round to 76561197960287936.
  const SteamTicketReply ticket{SteamTicketReply::Ticket{"01AB", "76561197960287930"}};
  EXPECT_EQ(json::to_json(ticket), R"({"type":"ticket","ticket":"01AB","steamId":"76561197960287930"})");
  const SteamTicketReply failed{SteamTicketReply::Failed{SteamTicketFailure::not_owned, "no licence"}};
  EXPECT_EQ(json::to_json(failed), R"({"type":"failed","reason":"notOwned","detail":"no licence"})");

  // The tag anywhere, unknown members ignored.
  EXPECT_EQ(json::from_json<SteamTicketReply>(R"({"steamId":"7","extra":[1],"ticket":"","type":"ticket"})").value(),
            (SteamTicketReply{SteamTicketReply::Ticket{"", "7"}}));
  struct Case {
    const char* text;
    const char* fault;
  };
  // A numeric `steamId` is refused rather than converted, tag names are case-sensitive, and a
  // repeated tag is a fault even when both values agree. These messages quote the offending value,
  // unlike the shapes made by fault_shape.
  const Case refused[] = {
      {R"({"type":"ticket","ticket":"01","steamId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"failed","reason":"offline","detail":"d"})",
       "unknown variant `offline`, expected one of `steamNotRunning`, `notOwned`, `other`"},
      {R"({"type":"failed","reason":"other"})", "missing field `detail`"},
      {R"({"type":"ticket","type":"ticket","ticket":"","steamId":""})", "duplicate field `type`"},
      {R"({"type":"Ticket"})", "unknown variant `Ticket`, expected `ticket` or `failed`"},
  };
  for (const auto& c : refused) EXPECT_EQ(ovist_protocol::testing::fault_of<SteamTicketReply>(c.text), c.fault) << c.text;
}

// A code without a known phrase is treated differently by the two functions: status_text still
// gives a full line with a placeholder, as for 599, while reason_phrase gives nullopt, as for 299,
// and leaves the choice to the caller.
TEST(RecordForms, HttpStatusTexts) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(299), std::nullopt);
}

TEST(RecordForms, DefaultedMembers) {
  auto bindings = json::from_json<hotkeys::HotkeyBindings>(R"({"actions":[]})");
  // Stops the test on a failed read, since the lines below dereference the result. Only `actions`
  // was given; the other two lists must read as empty.
  ASSERT_TRUE(bindings) << bindings.error().display();
  EXPECT_TRUE(bindings->conflicts.empty());
  EXPECT_TRUE(bindings->owners.empty());

  // Left without its closing brace so that one read can close it as it is and the next can add a
  // `state` member.
  const std::string volume = R"({"id":")" + std::string(testing::kOther) + R"(","path":"D:\\v","label":"V","capBytes":null,"role":"record")";
  auto without_state = json::from_json<library::StorageVolume>(volume + "}");
  ASSERT_TRUE(without_state) << without_state.error().display();
  // A missing state means an active volume, but an explicit null is not the same as a missing
  // member and is refused below.
  EXPECT_TRUE(without_state->state.is<library::ActiveVolume>());
  EXPECT_EQ(json::from_json<library::StorageVolume>(volume + R"(,"state":null})").error().message,
            "invalid type: null, expected internally tagged enum VolumeState");

  // The array form of a match may stop after `assists`, not before.
  auto short_match = json::from_json<games::MatchSummary>(R"([{"start":0,"end":1},null,null,null,1,2,3])");
  ASSERT_TRUE(short_match) << short_match.error().display();
  // The array gives seven of nine elements: the range, three nulls and three numbers. The two left
  // off the end read as unset.
  EXPECT_FALSE(short_match->rank);
  EXPECT_FALSE(short_match->server);
  // With six elements a required one is missing. The fault gives the length found but names the
  // full nine, not the minimum of seven.
  EXPECT_EQ(json::from_json<games::MatchSummary>(R"([{"start":0,"end":1},null,null,null,1,2])").error().message,
            "invalid length 6, expected struct MatchSummary with 9 elements");
}

}  // namespace
}  // namespace ovist_protocol::api
