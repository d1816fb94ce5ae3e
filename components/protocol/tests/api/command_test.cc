// The command set: every command written and read back, the reader's faults, the writer's forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "api_values.h"
#include "protocol/api/client_message.h"
#include "protocol/api/command.h"

namespace ovist_protocol::api {
namespace {

using namespace commands;
using testing::id_of;
using testing::kClip;
using testing::kDevice;
using testing::kOther;
using testing::kSession;

// Runs a table of commands through the JSON writer and both readers, the one over text and the one
// over a buffered json::Value, and expects the same command back. all_commands() feeds the round
// trip and the doubled-member test, so a row added there goes through both. all_tags() holds the
// list of names that an unknown tag's message gives, shared by the tests that provoke one. The
// tests of faults and doubled members wrap the command in a request and read it with
// ClientMessage::deserialize, so positions count from the start of the request.
struct CommandCase {
  Command command;
  std::string text;  // the written form; empty where the member records' own tests fix it
};

// Gives a row for each written form worth fixing, so a command may have more than one:
// servePlayback, addGame and startAudioTest have two each, with optional members absent and
// present or with another target. The round trip counts the distinct kinds against kCommandCount,
// so a new command needs a row here. The strings s, c, o and d hold the same ids as the typed
// values and are spliced into the expected JSON.
std::vector<CommandCase> all_commands() {
  const auto sid = id_of<SessionId>(kSession);
  const auto cid = id_of<ClipId>(kClip);
  const std::string s(kSession), c(kClip), o(kOther), d(kDevice);
  // The second member of the device location is left empty and does not appear in the written
  // form: device_text holds the type and the deviceId alone.
  const library::PlacementLocation device{library::DeviceLocation{id_of<DeviceId>(kDevice), std::nullopt}};
  const library::PlacementLocation cloud{library::CloudLocation{}};
  const std::string device_text = R"({"type":"device","deviceId":")" + d + R"("})";
  library::ClipFilter filter;
  // Two members are set and the rest left alone, so the listClips row shows both kinds:
  // includeDeleted and limit carry their values, the unset ones are written as null rather than
  // left out.
  filter.include_deleted = true;
  filter.limit = 10;
  library::LibraryQuery query;
  query.text = "ace";
  library::ClipPatch patch;
  // One member is set out of four. The others are written as null and must read back as unset, or
  // the patch would not equal the one written.
  patch.starred = true;
  library::PeerLeg leg;
  // The row that holds this leg gives no text, so its two kinds of location and its transfer id
  // are checked by the round trip and the doubled members, not against an exact string.
  leg.transfer_id = id_of<TransferId>(kOther);
  leg.clip_id = cid;
  leg.from = device;
  leg.to = cloud;
  leg.bytes = 5;
  // Absent optionals have two written forms, and the rows fix which member uses which.
  // listSessions writes cursor and limit as null, as cutRange does its title; copyPlacement leaves
  // out transferId, addGame its name, and servePlayback its offer and an empty stunUrls. Other
  // rows hold the edges: an empty id list, an id given twice and kept twice, 4294967295 as the
  // largest u32, a start of -1, and a volume of 0.4f that must come out as 0.4 and not widened to
  // a double, 0.4000000059604645.
  return {
      {GetStatus{}, R"({"type":"getStatus"})"},
      {GetSettings{}, R"({"type":"getSettings"})"},
      {UpdateSettings{}, ""},
      {ListSessions{}, R"({"type":"listSessions","cursor":null,"limit":null})"},
      {GetSession{sid}, R"({"type":"getSession","sessionId":")" + s + "\"}"},
      {ListSegments{sid}, R"({"type":"listSegments","sessionId":")" + s + "\"}"},
      {ListEvents{sid}, R"({"type":"listEvents","sessionId":")" + s + "\"}"},
      {ListClips{filter},
       R"({"type":"listClips","filter":{"sessionId":null,"game":null,"starred":null,"reviewed":null,)"
       R"("includeDeleted":true,"cursor":null,"limit":10}})"},
      {StartSession{}, R"({"type":"startSession"})"},
      {StopSession{}, R"({"type":"stopSession"})"},
      {PauseBuffer{}, R"({"type":"pauseBuffer"})"},
      {ResumeBuffer{}, R"({"type":"resumeBuffer"})"},
      {PauseUploads{}, R"({"type":"pauseUploads"})"},
      {ResumeUploads{}, R"({"type":"resumeUploads"})"},
      {Bookmark{}, R"({"type":"bookmark"})"},
      {SaveReplay{30}, R"({"type":"saveReplay","seconds":30})"},
      {commands::QuickCut{library::QuickCut{library::LastSeconds{45}}},
       R"({"type":"quickCut","kind":{"type":"lastSeconds","seconds":45}})"},
      {CutRange{sid, {MediaTime{0}, MediaTime{5000000}}, jobs::CutPrecision::exact, std::nullopt},
       R"({"type":"cutRange","sessionId":")" + s +
           R"(","range":{"start":0,"end":5000000},"precision":"exact","title":null})"},
      {CutClip{cid, {MediaTime{1}, MediaTime{2}}, "best"},
       R"({"type":"cutClip","clipId":")" + c + R"(","range":{"start":1,"end":2},"title":"best"})"},
      {UpdateClip{cid, patch},
       R"({"type":"updateClip","clipId":")" + c +
           R"(","patch":{"title":null,"starred":true,"reviewed":null,"range":null}})"},
      {DeleteClips{{cid}}, R"({"type":"deleteClips","clipIds":[")" + c + "\"]}"},
      {RestoreClips{{}}, R"({"type":"restoreClips","clipIds":[]})"},
      {DeleteSessions{{sid, sid}}, R"({"type":"deleteSessions","sessionIds":[")" + s + "\",\"" + s + "\"]}"},
      {RestoreSessions{{sid}}, R"({"type":"restoreSessions","sessionIds":[")" + s + "\"]}"},
      {CreateJob{jobs::JobSpec{jobs::JobSpec::Cut{sid, {MediaTime{0}, MediaTime{9}}, jobs::CutPrecision::keyframe, cid}},
                 jobs::Placement{jobs::Placement::Local{}}},
       R"({"type":"createJob","spec":{"type":"cut","sessionId":")" + s +
           R"(","range":{"start":0,"end":9},"precision":"keyframe","clipId":")" + c +
           R"("},"placement":{"type":"local"}})"},
      {CancelJob{id_of<JobId>(kOther)}, R"({"type":"cancelJob","jobId":")" + o + "\"}"},
      {ListJobs{}, R"({"type":"listJobs"})"},
      {GetCaptureDevices{}, R"({"type":"getCaptureDevices"})"},
      {ListMonitors{}, R"({"type":"listMonitors"})"},
      {SearchLibrary{query}, ""},
      {CopyPlacement{{cid, device, cloud, std::nullopt}},
       R"({"type":"copyPlacement","clipId":")" + c + R"(","from":)" + device_text + R"(,"to":{"type":"cloud"}})"},
      {MovePlacement{{cid, cloud, device, id_of<TransferId>(kOther)}},
       R"({"type":"movePlacement","clipId":")" + c + R"(","from":{"type":"cloud"},"to":)" + device_text +
           R"(,"transferId":")" + o + "\"}"},
      {RemovePlacement{cid, cloud}, R"({"type":"removePlacement","clipId":")" + c + R"(","location":{"type":"cloud"}})"},
      {ListTransfers{}, R"({"type":"listTransfers"})"},
      {CancelTransfer{id_of<TransferId>(kOther)}, R"({"type":"cancelTransfer","transferId":")" + o + "\"}"},
      {commands::PeerTransfer{leg}, ""},
      {ServePlayback{id_of<PlaybackId>(kOther), settings::PlaybackSource{settings::ClipPlayback{cid}}, std::nullopt, {}},
       R"({"type":"servePlayback","playbackId":")" + o + R"(","source":{"type":"clip","clipId":")" + c + "\"}}"},
      {ServePlayback{id_of<PlaybackId>(kOther),
                     settings::PlaybackSource{settings::SessionPlayback{sid, MediaTime{0}, MediaTime{10}}}, "v=0",
                     {"stun:a", "stun:b"}},
       R"({"type":"servePlayback","playbackId":")" + o + R"(","source":{"type":"session","sessionId":")" + s +
           R"(","from":0,"to":10},"offer":"v=0","stunUrls":["stun:a","stun:b"]})"},
      {PlaybackSignal{id_of<PlaybackId>(kOther), "candidate:1"},
       R"({"type":"playbackSignal","playbackId":")" + o + R"(","candidate":"candidate:1"})"},
      {RelayPlayback{id_of<PlaybackId>(kOther), 4294967295u},
       R"({"type":"relayPlayback","playbackId":")" + o + R"(","from":4294967295})"},
      {StopPlayback{id_of<PlaybackId>(kOther)}, R"({"type":"stopPlayback","playbackId":")" + o + "\"}"},
      {GetPcSettings{}, R"({"type":"getPcSettings"})"},
      {UpdatePcSettings{}, ""},
      {GetAccountSettings{}, R"({"type":"getAccountSettings"})"},
      {UpdateAccountSettings{}, ""},
      {GetDiagnostics{}, R"({"type":"getDiagnostics"})"},
      {UploadDiagnostics{}, R"({"type":"uploadDiagnostics"})"},
      {SetRole{settings::DeviceRole::storage_box}, R"({"type":"setRole","role":"storageBox"})"},
      {PauseReceiving{}, R"({"type":"pauseReceiving"})"},
      {ResumeReceiving{}, R"({"type":"resumeReceiving"})"},
      {LinkCloud{"https://cloud.example", "ABC-123", "This PC"},
       R"({"type":"linkCloud","url":"https://cloud.example","code":"ABC-123","name":"This PC"})"},
      {UnlinkCloud{}, R"({"type":"unlinkCloud"})"},
      {GetCloudLink{}, R"({"type":"getCloudLink"})"},
      {GetCorvaneLink{}, R"({"type":"getCorvaneLink"})"},
      {LinkCorvane{status::LinkPlatform::steam}, R"({"type":"linkCorvane","platform":"steam"})"},
      {UnlinkCorvane{}, R"({"type":"unlinkCorvane"})"},
      {SyncCatalog{}, R"({"type":"syncCatalog"})"},
      {ListMuteRanges{library::MuteTarget{library::ClipMutes{cid}}},
       R"({"type":"listMuteRanges","target":{"type":"clip","clipId":")" + c + "\"}}"},
      {AddMuteRange{library::MuteTarget{library::SessionMutes{sid}}, AudioTrackId{"mic"}, {MediaTime{3}, MediaTime{4}}},
       R"({"type":"addMuteRange","target":{"type":"session","sessionId":")" + s +
           R"("},"trackId":"mic","range":{"start":3,"end":4}})"},
      {UpdateMuteRange{id_of<MuteRangeId>(kOther), {MediaTime{-1}, MediaTime{4}}},
       R"({"type":"updateMuteRange","muteRangeId":")" + o + R"(","range":{"start":-1,"end":4}})"},
      {RemoveMuteRange{id_of<MuteRangeId>(kOther)}, R"({"type":"removeMuteRange","muteRangeId":")" + o + "\"}"},
      {ListVolumes{}, R"({"type":"listVolumes"})"},
      {ListInstalledGames{true}, R"({"type":"listInstalledGames","refresh":true})"},
      {AddGame{"C:\\Games\\x.exe", std::nullopt}, R"({"type":"addGame","exePath":"C:\\Games\\x.exe"})"},
      {AddGame{"x.exe", "X"}, R"({"type":"addGame","exePath":"x.exe","name":"X"})"},
      {RemoveAddedGame{GameId{"added:x"}}, R"({"type":"removeAddedGame","gameId":"added:x"})"},
      {SubscribeAudioLevels{}, R"({"type":"subscribeAudioLevels"})"},
      {UnsubscribeAudioLevels{}, R"({"type":"unsubscribeAudioLevels"})"},
      {StartAudioTest{status::AudioTestTarget{status::AudioTestTarget::Mix{}}},
       R"({"type":"startAudioTest","target":{"type":"mix"}})"},
      {StartAudioTest{status::AudioTestTarget{status::AudioTestTarget::Track{AudioTrackId{"game"}}}},
       R"({"type":"startAudioTest","target":{"type":"track","trackId":"game"}})"},
      {StopAudioTest{id_of<AudioTestId>(kOther)}, R"({"type":"stopAudioTest","testId":")" + o + "\"}"},
      {PreviewSound{settings::SoundPack::chime, 0.4f}, R"({"type":"previewSound","pack":"chime","volume":0.4})"},
      {ListAudioPrograms{}, R"({"type":"listAudioPrograms"})"},
  };
}

TEST(Command, EveryCommandWritesAndReadsBack) {
  std::set<std::size_t> kinds;
  for (const auto& c : all_commands()) {
    // A set of variant indexes, since a command with two rows must count once towards
    // kCommandCount.
    kinds.insert(c.command.index());
    const std::string text = json::to_json(c.command);
    if (!c.text.empty()) {
      // Compares the exact text, order of members included, so a renamed or moved member shows
      // here even when the round trip still holds.
      EXPECT_EQ(text, c.text);
    }
    // The tag has to be the first member written: a reader that meets it first can take the other
    // members in place, without buffering them. This check also covers the rows with no text, and
    // ties tag() to the name on the wire.
    EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(c.command.tag()) + "\"")) << text;
    auto back = json::from_json<Command>(text);
    // Ends the whole test on a failure, since the next line reads the command through back. The
    // rows after it then go unchecked.
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    EXPECT_EQ(*back, c.command) << text;
    // The same members read from a buffered value.
    auto buffered = json::from_value<Command>(*json::from_json<json::Value>(text));
    // A buffered value no longer knows its place in the text, so the bare message is shown here,
    // with no line and column.
    ASSERT_TRUE(buffered) << text << ": " << buffered.error().message;
    EXPECT_EQ(*buffered, c.command) << text;
  }
  EXPECT_EQ(kinds.size(), kCommandCount) << "the table leaves out a command";
}

// The names stand in the order of the tag table, so a command added to that table or moved within
// it changes this text too. The string is built on the first call and kept, and callers get a
// reference to that one copy. It holds no position: a caller that reads from text appends one, a
// caller that matches a name directly does not.
const std::string& all_tags() {
  static const std::string tags =
      "one of `getStatus`, `getSettings`, `updateSettings`, `listSessions`, `getSession`, `listSegments`, "
      "`listEvents`, `listClips`, `startSession`, `stopSession`, `pauseBuffer`, `resumeBuffer`, `pauseUploads`, "
      "`resumeUploads`, `bookmark`, `saveReplay`, `quickCut`, `cutRange`, `cutClip`, `updateClip`, `deleteClips`, "
      "`restoreClips`, `deleteSessions`, `restoreSessions`, `createJob`, `cancelJob`, `listJobs`, "
      "`getCaptureDevices`, `listMonitors`, `searchLibrary`, `copyPlacement`, `movePlacement`, `removePlacement`, "
      "`listTransfers`, `cancelTransfer`, `peerTransfer`, `servePlayback`, `playbackSignal`, `relayPlayback`, "
      "`stopPlayback`, `getPcSettings`, `updatePcSettings`, `getAccountSettings`, `updateAccountSettings`, "
      "`getDiagnostics`, `uploadDiagnostics`, `setRole`, `pauseReceiving`, `resumeReceiving`, `linkCloud`, "
      "`unlinkCloud`, `getCloudLink`, `getCorvaneLink`, `linkCorvane`, `unlinkCorvane`, `syncCatalog`, "
      "`listMuteRanges`, `addMuteRange`, `updateMuteRange`, `removeMuteRange`, `listVolumes`, "
      "`listInstalledGames`, `addGame`, `removeAddedGame`, `subscribeAudioLevels`, `unsubscribeAudioLevels`, "
      "`startAudioTest`, `stopAudioTest`, `previewSound`, `listAudioPrograms`";
  return tags;
}

TEST(Command, ReadsEveryForm) {
  const struct {
    std::string text;
    Command want;
  } cases[] = {
      {R"({"type":"getStatus"})", GetStatus{}},
      {R"({"type":"getStatus","x":[1,{}]})", GetStatus{}},
      {R"({"x":{"type":"saveReplay"},"type":"getStatus"})", GetStatus{}},
      {R"({"type":"get\u0053tatus"})", GetStatus{}},
      {R"({"seconds":30,"type":"saveReplay"})", SaveReplay{30}},
      {R"(["getStatus"])", GetStatus{}},
      {R"(["saveReplay",30])", SaveReplay{30}},
      {R"(["getCorvaneLink"])", GetCorvaneLink{}},
      {R"({"type":"listSessions"})", ListSessions{}},
      {R"({"type":"servePlayback","playbackId":")" + std::string(kOther) +
           R"(","source":{"clipId":")" + std::string(kClip) + R"(","type":"clip"},"offer":null})",
       ServePlayback{id_of<PlaybackId>(kOther), settings::PlaybackSource{settings::ClipPlayback{id_of<ClipId>(kClip)}},
                     std::nullopt, {}}},
      {R"({"type":"addGame","exePath":"x.exe","name":null})", AddGame{"x.exe", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = json::from_json<Command>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// Fixes the wording and place of each refusal. Tags match by exact spelling, so a capital G or a
// leading space makes the tag unknown. The array form is strict about length where the object form
// is not: ["getStatus",1] is refused, though getStatus takes an unknown member in an object. A
// member that may be left out need not accept null: stunUrls set to null is refused, while a null
// offer reads.
TEST(Command, Faults) {
  const struct {
    std::string text;
    std::string fault;  // display form, with the position
  } cases[] = {
      {R"(["getStatus",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 34"},
      {R"({"type":"GetStatus"})", "unknown variant `GetStatus`, expected " + all_tags() + " at line 1 column 37"},
      {R"({"type":" getStatus"})", "unknown variant ` getStatus`, expected " + all_tags() + " at line 1 column 38"},
      {"{}", "missing field `type` at line 1 column 20"},
      {"[]", "missing field `type` at line 1 column 20"},
      {R"({"type":"getStatus","type":"getStatus"})", "duplicate field `type` at line 1 column 44"},
      {R"({"type":52})", "invalid type: integer `52`, expected variant identifier at line 1 column 28"},
      {R"("getStatus")", R"(invalid type: string "getStatus", expected internally tagged enum Command at line 1 column 29)"},
      {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 22"},
      {R"({"type":"saveReplay"})", "missing field `seconds` at line 1 column 40"},
      {R"(["saveReplay"])", "invalid length 0, expected struct variant Command::SaveReplay with 1 element at line 1 column 33"},
      {R"({"type":"saveReplay","seconds":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 53"},
      {R"({"type":"servePlayback","playbackId":")" + std::string(kOther) +
           R"(","source":{"type":"clip","clipId":")" + std::string(kClip) + R"("},"stunUrls":null})",
       "invalid type: null, expected a sequence at line 1 column 184"},
  };
  // Read as the `command` of a request, the way the recorder reads commands.
  for (const auto& c : cases) {
    // The text put before the command is 18 characters long and counts towards the column: {} ends
    // at 18 + 2 = 20, and the tag in {"type":"GetStatus"} ends at 18 + 8 + 11 = 37.
    const std::string frame = R"({"id":1,"command":)" + c.text + "}";
    auto r = ClientMessage::deserialize(frame);
    ASSERT_FALSE(r) << frame;
    EXPECT_EQ(r.error().display(), c.fault) << frame;
  }
}

// Every member of every object a command holds, at any depth (the command itself, its records,
// the variants of its tagged members, the elements of its lists), given a second time right after
// itself: the command is refused naming that member, read from the text (whose reader takes a
// command with its tag first in place and falls back to buffering it) and from a buffered value.
void each_member(json::Value& v, std::string path, const std::function<void(json::Object&, std::size_t, const std::string&)>& f) {
  // Goes by the kind of value: an object hands out its members and is then descended into, an
  // array is only descended into, and a scalar matches neither branch and ends the recursion. The
  // path grows at each step, so the start of a cut is reported as cutRange.range.start.
  if (auto* o = v.get<json::Object>()) {
    // Goes by index and asks for the size again each round, because f may insert into and erase
    // from this same object, which could leave an iterator held across the call dangling. f must
    // leave the object as it found it before it returns.
    for (std::size_t i = 0; i < o->size(); ++i) f(*o, i, path + "." + (*o)[i].first);
    // Descends once this object's own members are done. Calls made from here change objects deeper
    // down and not the list of members being walked, so the references in this loop hold.
    for (auto& [name, member] : *o) each_member(member, path + "." + name, f);
  } else if (auto* a = v.get<json::Array>()) {
    // An element has no name to double, so f is not called for the element itself, but objects
    // inside it are reached, with the index in the path, such as [0].
    for (std::size_t i = 0; i < a->size(); ++i) each_member((*a)[i], path + "[" + std::to_string(i) + "]", f);
  }
}

// Doubles one member at a time in the written form of each command and expects both readers to
// refuse it by name. The work is done in one tree that is changed, written out and put back for
// each member, so the doubled member is the one fault there is to find.
TEST(Command, AMemberGivenTwiceAtAnyDepthIsRefused) {
  for (const auto& c : all_commands()) {
    const std::string written = json::to_json(c.command);
    // each_member walks this tree while the lambda writes it out whole. The object o lies
    // somewhere inside value, so a change to o shows in the text made from value.
    json::Value value = *json::from_json<json::Value>(written);
    each_member(value, std::string(c.command.tag()), [&](json::Object& o, std::size_t i, const std::string& path) {
      // The copy goes in at i + 1, right behind the original, with all that is nested in it. Index
      // i still names the original, whose name the next line takes.
      o.insert(o.begin() + static_cast<std::ptrdiff_t>(i) + 1, o[i]);
      const std::string want = "duplicate field `" + o[i].first + "`";
      // A json::Value keeps its members as a list, so both copies are written out. Merging them
      // here would leave nothing to refuse.
      const std::string text = json::to_json(value);
      auto read = ClientMessage::deserialize(R"({"id":1,"command":)" + text + "}");
      if (read) {
        // Records the failure and carries on. An ASSERT would return from the lambda before the
        // erase below and leave the doubled member in the tree for the rounds that follow.
        ADD_FAILURE() << path << " given twice was read";
      } else {
        // The message alone is compared, since the position changes with the command and the
        // member; display() adds the position to the failure output.
        EXPECT_EQ(read.error().message, want) << path << ": " << read.error().display();
      }
      // Reading into a json::Value has to accept the doubled member, as that result is used
      // without a test. The refusal must come from from_value, when the command is made.
      auto buffered = json::from_value<Command>(*json::from_json<json::Value>(text));
      if (buffered) {
        ADD_FAILURE() << path << " given twice was read from a value";
      } else {
        EXPECT_EQ(buffered.error().message, want) << path;
      }
      // Takes the copy out again. Left in, it would make the object one longer each round while
      // the index grows by one, and the loop in each_member would not reach the end.
      o.erase(o.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    });
  }
}

// Ties names to their places in the tag table, counted from 0 in the order of all_tags(): 52 names
// stand before the second one checked here and 69 before the last. Matching minds the case of
// letters, and a refusal by match() carries no position, as no text is being read.
TEST(Command, VariantNames) {
  EXPECT_EQ(*json::tag_table<Command>().match("getStatus"), 0u);
  EXPECT_EQ(*json::tag_table<Command>().match("getCorvaneLink"), 52u);
  EXPECT_EQ(*json::tag_table<Command>().match("listAudioPrograms"), 69u);
  EXPECT_EQ(json::tag_table<Command>().match("getstatus").error().message, "unknown variant `getstatus`, expected " + all_tags());
}

// JSON has no way to write infinity, so the writer puts null in its place. Null does not read as a
// volume, so such a command cannot make the round trip that the finite 0.4 makes in the table.
TEST(Command, VolumeThatIsNotFiniteWritesNullAndDoesNotReadBack) {
  const Command c = PreviewSound{settings::SoundPack::tape, std::numeric_limits<float>::infinity()};
  const std::string text = json::to_json(c);
  EXPECT_EQ(text, R"({"type":"previewSound","pack":"tape","volume":null})");
  EXPECT_FALSE(json::from_json<Command>(text));
}

}  // namespace
}  // namespace ovist_protocol::api
