// Reading and writing of the library's records: object and array forms, fixed member order and
// the fault texts of each record.
#include <gtest/gtest.h>

#include <string>

#include "protocol/jobs/cut_precision.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_query.h"
#include "protocol/library/media_range.h"
#include "protocol/library/media_source.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/segment.h"
#include "protocol/library/segment_journal.h"
#include "protocol/library/session.h"
#include "protocol/library/track.h"

namespace ovist_protocol::library {
namespace {

// The four ids are equally long and differ only in the last digit, so an id read into another
// member's place shows up as a mismatch.
constexpr const char* kSession = "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80";
constexpr const char* kClip = "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81";
constexpr const char* kDevice = "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d82";
constexpr const char* kMute = "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d83";

// Replaces every occurrence and resumes the search behind the inserted text, so a replacement that
// contains the searched text cannot loop. The searched text must not be empty, as an empty match
// would be found again forever. Text without a match comes back unchanged, so a misspelt fragment
// in a table row leaves the record as it was.
std::string sub(std::string text, const std::string& from, const std::string& to) {
  for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) text.replace(p, from.size(), to);
  return text;
}
std::string ids(std::string text) {
  text = sub(text, "$S", kSession);
  text = sub(text, "$C", kClip);
  text = sub(text, "$D", kDevice);
  return sub(text, "$M", kMute);
}

// Buffered reading: parse to a value first, as records nested in messages are read.
template <class T>
json::Result<T> buffered(const std::string& text) {
  // The text has to be well-formed JSON, since the value is dereferenced below; only the
  // conversion to T may fail, and that is the result handed back. Faults on this path carry no
  // line and column, unlike those of from_json on text.
  auto v = json::from_json<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return json::from_value<T>(std::move(*v));
}

// Gives the fault's text, or the word read when the record was accepted, so one string comparison
// covers both outcomes. Placeholders are expanded here, which lets callers pass them raw.
template <class T>
std::string fault(const std::string& text) {
  auto r = buffered<T>(ids(text));
  if (r) return "read";
  return r.error().display();
}

// Compact and in the order the writer uses, because tests compare written text with it byte for
// byte. The fault rows swap exact fragments of it, so a change of spelling here has to be repeated
// there.
const std::string kClipObject = ids(
    R"({"id":"$C","sessionId":"$S","range":{"start":1000000,"end":4000000},"title":"Last 30 seconds",)"
    R"("game":{"id":"cs2","name":"Counter-Strike 2"},"createdAt":1700000000000,"origin":{"type":"hotkey","seconds":30},)"
    R"("state":{"type":"ready"},"tags":["Round 3"],"starred":false,"reviewed":true,"deletedAt":null,"size":12345,)"
    R"("recordedOn":"$D","placements":[{"location":{"type":"device","deviceId":"$D"},"state":"present","bytes":12345,)"
    R"("checksum":null,"updatedAt":1700000000500}]})");

TEST(ClipRecord, ReadsObjectAndWritesInDeclarationOrder) {
  auto clip = buffered<Clip>(kClipObject);
  ASSERT_TRUE(clip) << clip.error().display();
  EXPECT_EQ(clip->title, "Last 30 seconds");
  EXPECT_EQ(clip->origin.get<HotkeyOrigin>()->seconds, 30u);
  EXPECT_EQ(json::to_json(*clip), kClipObject);
  // The indented text goes through from_json directly, so the clip is also read straight from
  // text, not only from a parsed value.
  auto again = json::from_json<Clip>(json::to_json_pretty(*clip));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *clip);
}

// A Clip has sixteen members, with tracks as the last. The fifteen values stop at the placements
// and still read, since tracks may be left out. The nested range and game are given as arrays too,
// while origin, state and placement stay objects.
TEST(ClipRecord, ArrayFormOfFifteenValuesReadsTheSameClip) {
  auto clip = buffered<Clip>(kClipObject);
  ASSERT_TRUE(clip);
  std::string array = ids(
      R"(["$C","$S",[1000000,4000000],"Last 30 seconds",["cs2","Counter-Strike 2"],1700000000000,)"
      R"({"type":"hotkey","seconds":30},{"type":"ready"},["Round 3"],false,true,null,12345,"$D",)"
      R"([{"location":{"type":"device","deviceId":"$D"},"state":"present","bytes":12345,"checksum":null,"updatedAt":1700000000500}]])");
  auto from_array = buffered<Clip>(array);
  ASSERT_TRUE(from_array) << from_array.error().display();
  EXPECT_EQ(*from_array, *clip);
  // Cutting at the last place where a list of objects opens drops the placements and leaves 14
  // values. That is too few, and the message counts all sixteen members, including the one that
  // may be absent.
  auto short_array = array.substr(0, array.rfind(",[{")) + "]";
  EXPECT_EQ(fault<Clip>(short_array), "invalid length 14, expected struct Clip with 16 elements");
}

// The tracks of the clip's file travel with it, after the placements, only when known: a clip
// without them writes as a writer that never had the member, and a reader without it skips it.
TEST(ClipRecord, TracksAreWrittenOnlyWhenKnownAndReadBack) {
  auto clip = buffered<Clip>(kClipObject);
  ASSERT_TRUE(clip);
  EXPECT_TRUE(clip->tracks.empty());
  EXPECT_EQ(json::to_json(*clip), kClipObject);

  const std::string tracks =
      R"([{"index":0,"kind":{"type":"video","width":1920,"height":1080,"fps":60,"codec":"h264"},"label":"Video"},)"
      R"({"index":1,"kind":{"type":"audio","trackId":"game","source":{"type":"game"},"sampleRate":48000,"channels":2},)"
      R"("label":"Game"}])";
  // Removes the closing brace, appends tracks and closes the object again. Writing must give back
  // this exact text, which fixes the place of tracks behind placements.
  const auto with_tracks = kClipObject.substr(0, kClipObject.size() - 1) + R"(,"tracks":)" + tracks + "}";
  auto read = buffered<Clip>(with_tracks);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->tracks.size(), 2u);
  EXPECT_EQ(read->tracks[1].label, "Game");
  EXPECT_EQ(read->tracks[1].kind.get<AudioTrack>()->track_id.value, "game");
  EXPECT_EQ(json::to_json(*read), with_tracks);
  auto again = json::from_json<Clip>(json::to_json_pretty(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);

  // An empty list is as none known; a list that does not read refuses the clip, as any member.
  EXPECT_EQ(json::to_json(*buffered<Clip>(sub(with_tracks, tracks, "[]"))), kClipObject);
  EXPECT_EQ(fault<Clip>(sub(with_tracks, tracks, "{}")), "invalid type: map, expected a sequence");
}

TEST(ClipRecord, Faults) {
  struct Row {
    std::string from, to, message;
  };
  // size is unsigned and refuses -1, while createdAt is signed and takes it. A known member given
  // twice is a fault, but the unknown extra is skipped both times, whatever it holds. That same
  // row drops game, which may be absent; title and tags may not.
  const Row rows[] = {
      {R"("title":"Last 30 seconds")", R"("title":null)", "invalid type: null, expected a string"},
      {R"("title":"Last 30 seconds",)", "", "missing field `title`"},
      {R"("size":12345)", R"("size":-1)", "invalid value: integer `-1`, expected u64"},
      {R"("createdAt":1700000000000)", R"("createdAt":1.5)", "invalid type: floating point `1.5`, expected i64"},
      {R"("createdAt":1700000000000)", R"("createdAt":-1)", "read"},
      {R"("tags":["Round 3"],)", "", "missing field `tags`"},
      {R"("starred":false)", R"("starred":false,"starred":true)", "duplicate field `starred`"},
      {R"("game":{"id":"cs2","name":"Counter-Strike 2"},)", R"("extra":[{"a":[1]}],"extra":2,)", "read"},
  };
  for (const auto& row : rows) {
    auto text = sub(kClipObject, row.from, row.to);
    EXPECT_EQ(fault<Clip>(text), row.message) << text;
  }
  EXPECT_EQ(fault<Clip>("3"), "invalid type: integer `3`, expected struct Clip");
}

TEST(ClipOriginAndState, ReadAndFaults) {
  struct Row {
    std::string text, written_or_message;
  };
  // 4294967295 is the largest u32, so one more is refused, and 30.0 is refused although it is
  // whole. The tag may follow other members, and members the variant does not have are dropped, so
  // the timelineCut row loses its seconds when written. In array form the tag is the first
  // element, so a lone hotkey leaves zero values where one is needed.
  const Row origins[] = {
      {R"({"type":"hotkey","seconds":0})", R"({"type":"hotkey","seconds":0})"},
      {R"({"type":"hotkey","seconds":4294967295})", R"({"type":"hotkey","seconds":4294967295})"},
      {R"({"type":"hotkey","seconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hotkey","seconds":30.0})", "invalid type: floating point `30.0`, expected u32"},
      {R"({"seconds":1,"type":"timelineCut"})", R"({"type":"timelineCut"})"},
      {R"({"type":"quickCut","kind":{"type":"lastSeconds","seconds":20}})",
       R"({"type":"quickCut","kind":{"type":"lastSeconds","seconds":20}})"},
      {R"({"type":"quickCut","kind":{"seconds":20}})", "missing field `type`"},
      {R"({"type":"auto"})", "missing field `event`"},
      {R"({"type":"auto","event":{"type":"bookmark"}})", R"({"type":"auto","event":{"type":"bookmark"}})"},
      {R"({"type":"HOTKEY","seconds":1})",
       "unknown variant `HOTKEY`, expected one of `hotkey`, `quickCut`, `timelineCut`, `auto`"},
      {R"(["hotkey"])", "invalid length 0, expected struct variant ClipOrigin::Hotkey with 1 element"},
      {R"("hotkey")", "invalid type: string \"hotkey\", expected internally tagged enum ClipOrigin"},
  };
  for (const auto& row : origins) {
    auto r = buffered<ClipOrigin>(row.text);
    // One expectation serves either outcome: the text written back if the row reads, the fault
    // otherwise. An unexpected fault therefore appears in the failure output with its own message.
    EXPECT_EQ(r ? json::to_json(*r) : r.error().display(), row.written_or_message) << row.text;
  }
  const Row states[] = {
      {R"({"type":"pending","reason":"x"})", R"({"type":"pending"})"},
      {R"({"type":"failed","reason":""})", R"({"type":"failed","reason":""})"},
      {R"({"type":"Pending"})", "unknown variant `Pending`, expected one of `pending`, `ready`, `failed`"},
      {R"(["failed"])", "invalid length 0, expected struct variant ClipState::Failed with 1 element"},
  };
  for (const auto& row : states) {
    auto r = buffered<ClipState>(row.text);
    EXPECT_EQ(r ? json::to_json(*r) : r.error().display(), row.written_or_message) << row.text;
  }
  auto p = buffered<jobs::CutPrecision>(R"("fast")");
  ASSERT_FALSE(p);
  // The wording depends on the number of variants: two are joined with "or", while longer lists
  // follow "one of".
  EXPECT_EQ(p.error().display(), "unknown variant `fast`, expected `keyframe` or `exact`");
}

TEST(MediaAndMuteRanges, ReadWriteAndFaults) {
  struct Row {
    std::string text, written_or_message;
  };
  // Too few and too many values fail with different texts: a short array names the struct, a long
  // one only the count. Members may come in either order, but start is written first.
  // 9223372036854775808 is one above the largest i64, so it is an invalid value, not a wrong type.
  const Row ranges[] = {
      {R"({"end":10,"start":-5})", R"({"start":-5,"end":10})"},
      {"[1000000,4000000]", R"({"start":1000000,"end":4000000})"},
      {"[1]", "invalid length 1, expected struct MediaRange with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected 2 elements in sequence"},
      {R"({"start":1.5,"end":2})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"start":9223372036854775808,"end":2})", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& row : ranges) {
    auto r = buffered<MediaRange>(row.text);
    EXPECT_EQ(r ? json::to_json(*r) : r.error().display(), row.written_or_message) << row.text;
  }
  // Reading from text adds the position. Column 3 is the closing bracket, where the second value
  // turns out to be absent; the trailing space is not counted.
  auto from_text = json::from_json<MediaRange>("[1] ");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().display(), "invalid length 1, expected struct MediaRange with 2 elements at line 1 column 3");

  const std::string mute = ids(R"({"id":"$M","trackId":"microphone","range":{"start":0,"end":5},"source":"pushToTalk"})");
  auto m = buffered<MuteRange>(mute);
  ASSERT_TRUE(m);
  EXPECT_EQ(json::to_json(*m), mute);
  EXPECT_EQ(fault<MuteRange>(sub(mute, "pushToTalk", "User")),
            "unknown variant `User`, expected one of `pushToTalk`, `hotkey`, `user`");
  EXPECT_EQ(fault<MuteRange>(sub(mute, R"(,"source":"pushToTalk")", "")), "missing field `source`");
  // Both id and trackId are absent here; the fault names id, the earlier of the two.
  EXPECT_EQ(fault<MuteRange>(R"({"range":{"start":0,"end":5},"source":"user"})"), "missing field `id`");

  auto target = buffered<MuteTarget>(ids(R"({"sessionId":"$S","type":"session"})"));
  ASSERT_TRUE(target);
  EXPECT_EQ(json::to_json(*target), ids(R"({"type":"session","sessionId":"$S"})"));
  // sessionId belongs to the other variant and is skipped, so it cannot stand in for clipId.
  EXPECT_EQ(fault<MuteTarget>(R"({"type":"clip","sessionId":"$S"})"), "missing field `clipId`");
  EXPECT_EQ(fault<MuteTarget>(R"(["clip"])"), "invalid length 0, expected struct variant MuteTarget::Clip with 1 element");

  // gain takes an integer but is written as 1.0, so the text read and the text written differ. An
  // empty trackId is accepted.
  auto mix = buffered<AudioTrackMix>(R"({"trackId":"","gain":1,"mutes":[]})");
  ASSERT_TRUE(mix);
  EXPECT_EQ(json::to_json(*mix), R"({"trackId":"","gain":1.0,"mutes":[]})");
  EXPECT_EQ(fault<AudioTrackMix>(R"({"trackId":"a","gain":null,"mutes":[]})"), "invalid type: null, expected f32");
  EXPECT_EQ(fault<AudioTrackMix>(R"(["a",1])"), "invalid length 2, expected struct AudioTrackMix with 3 elements");
}

TEST(SessionRecord, NewLiveSessionAndFaults) {
  // No end, cloud stream or kept bytes are set, so the derived state is live with both edges at 0.
  // The derived placement is the device's, in state copying with 0 bytes, and its updatedAt equals
  // started_at.
  StoredSessionFacts facts;
  facts.device_id = *DeviceId::parse(kDevice);
  facts.started_at = UnixMillis{1700000000000};
  Session s;
  s.id = *SessionId::parse(kSession);
  s.device_id = facts.device_id;
  s.started_at = facts.started_at;
  s.state = derive_state(facts);
  s.targets = {StorageTarget{LocalDisk{"D:/Halvane/sessions/x"}}};
  s.size = facts.kept_bytes;
  s.placements = derive_placements(facts);
  const std::string written = ids(
      R"({"id":"$S","deviceId":"$D","kind":"buffer","game":null,"startedAt":1700000000000,)"
      R"("state":{"type":"live","liveEdge":0,"sealedUntil":0},"tracks":[],"targets":[{"type":"localDisk","dir":"D:/Halvane/sessions/x"}],)"
      R"("matches":[],"size":0,"placements":[{"location":{"type":"device","deviceId":"$D"},"state":"copying","bytes":0,)"
      R"("checksum":null,"updatedAt":1700000000000}]})");
  EXPECT_EQ(json::to_json(s), written);
  // Absent and null game read as the same session, though the writer spells the null out.
  auto back = buffered<Session>(sub(written, R"("game":null,)", ""));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);

  EXPECT_EQ(fault<Session>(sub(written, R"("size":0)", R"("size":-1)")), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(fault<Session>(sub(written, R"(,"sealedUntil":0)", "")), "missing field `sealedUntil`");
  EXPECT_EQ(fault<StorageTarget>(R"({"type":"cloud","dir":"x"})"), "read");
  EXPECT_EQ(fault<StorageTarget>(R"({"type":"localDisk"})"), "missing field `dir`");
  EXPECT_EQ(fault<StorageTarget>(R"({"type":"disk"})"),
            "unknown variant `disk`, expected one of `localDisk`, `memoryRing`, `storageBox`, `cloud`");
  // Ten of eleven values: placements, the last member, is required in array form, unlike the
  // tracks that end a Clip.
  EXPECT_EQ(fault<Session>(ids(R"(["$S","$D","full",null,1,{"type":"ended","endedAt":2,"duration":3},[],[],[],0])")),
            "invalid length 10, expected struct Session with 11 elements");
}

TEST(SessionRecord, DerivedPlacements) {
  // One set of facts is changed step by step and derived from again, so the order of the
  // assignments matters: ended_at stays in force for all checks below.
  StoredSessionFacts facts;
  facts.device_id = *DeviceId::parse(kDevice);
  facts.started_at = UnixMillis{10};
  facts.ended_at = UnixMillis{20};
  facts.sealed_edge = MediaTime{5'000'000};
  EXPECT_TRUE(derive_placements(facts).empty()) << "an ended session with nothing kept has no copy";
  EXPECT_TRUE(derive_state(facts) == (SessionState{EndedSession{UnixMillis{20}, MediaTime{5'000'000}}}));
  facts.cloud = StoredSessionFacts::CloudStream{false, Bytes{0}};
  EXPECT_TRUE(derive_placements(facts).empty()) << "no acknowledged byte, no cloud copy";
  // The flag alone is enough for a cloud copy, even at 0 bytes, and the 7 kept bytes now add a
  // device copy.
  facts.cloud = StoredSessionFacts::CloudStream{true, Bytes{0}};
  facts.kept_bytes = Bytes{7};
  auto p = derive_placements(facts);
  // The size is asserted first because the elements are indexed next. The device copy comes before
  // the cloud copy. As the session has ended, it is present instead of copying, and updated_at is
  // 20 from ended_at, not the start at 10.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].state, PlacementState::present);
  EXPECT_EQ(p[0].bytes, 7u);
  EXPECT_EQ(p[0].updated_at, UnixMillis{20});
  EXPECT_TRUE(p[1].location == PlacementLocation::cloud());
  EXPECT_EQ(p[1].state, PlacementState::present);
}

TEST(TrackAndSegment, ReadWriteAndFaults) {
  struct Row {
    std::string text, written_or_message;
  };
  // channels is a u8, so 256 is one above its range. The audio row that holds a video's members
  // shows that these are skipped and do not change the chosen variant: the tag alone decides, and
  // trackId is then missing.
  const Row kinds[] = {
      {R"({"fps":30,"codec":"h264","type":"video","width":1920,"height":1080})",
       R"({"type":"video","width":1920,"height":1080,"fps":30,"codec":"h264"})"},
      {R"(["video",1280,720,30,"hevc"])", R"({"type":"video","width":1280,"height":720,"fps":30,"codec":"hevc"})"},
      {R"({"type":"audio","trackId":"game","source":{"type":"game"},"sampleRate":48000,"channels":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"audio","trackId":"game","source":{"type":"game"},"sampleRate":48000.0,"channels":2})",
       "invalid type: floating point `48000.0`, expected u32"},
      {R"({"type":"audio","sampleRate":48000,"channels":2})", "missing field `trackId`"},
      {R"({"type":"audio","width":1,"height":1,"fps":1,"codec":"av1"})", "missing field `trackId`"},
      {R"({"type":"Video"})", "unknown variant `Video`, expected `video` or `audio`"},
  };
  for (const auto& row : kinds) {
    auto r = buffered<TrackKind>(row.text);
    EXPECT_EQ(r ? json::to_json(*r) : r.error().display(), row.written_or_message) << row.text;
  }
  EXPECT_EQ(fault<TrackInfo>(R"({"index":0,"kind":{"type":"video","width":1,"height":1,"fps":1,"codec":"av1"}})"),
            "missing field `label`");
  EXPECT_EQ(fault<TrackInfo>(R"({"index":0,"kind":{"type":"video","width":1,"height":1,"fps":1,"codec":"av1"},"label":null})"),
            "invalid type: null, expected a string");

  // A negative start reads, since media times are signed, while the sequence number below is a u32
  // and 4294967296 is one above its range.
  EXPECT_EQ(fault<SegmentInfo>(R"(["$S",0,-5,2000000,10])"), "read");
  EXPECT_EQ(fault<SegmentInfo>(R"(["$S",0,-5,2000000])"), "invalid length 4, expected struct SegmentInfo with 5 elements");
  EXPECT_EQ(fault<SegmentInfo>(R"(["$S",4294967296,0,1,1])"), "invalid value: integer `4294967296`, expected u32");
  auto list = json::from_json<std::vector<SegmentInfo>>(ids(R"([["$S",0,0,1,1]] x)"));
  ASSERT_FALSE(list);
  // The column counts the expanded id: two brackets, 38 characters of quoted id, 8 of commas and
  // numbers and two closing brackets make 50, the space is 51 and the x is 52.
  EXPECT_EQ(list.error().display(), "trailing characters at line 1 column 52");
}

TEST(QueryRecords, ReadAndFaults) {
  // includeDeleted has no default. It is also sufficient, as the next filter holds nothing else,
  // and query_of then leaves the query's other conditions unset.
  EXPECT_EQ(fault<ClipFilter>(R"({"starred":true})"), "missing field `includeDeleted`");
  auto filter = buffered<ClipFilter>(R"({"includeDeleted":false})");
  ASSERT_TRUE(filter);
  auto q = query_of(*filter);
  EXPECT_FALSE(q.text || q.recorded_on || q.stored_at || q.from || q.to);
  EXPECT_FALSE(q.include_deleted);
  auto query = buffered<LibraryQuery>(ids(R"({"text":"ace","storedAt":{"type":"cloud"},"includeDeleted":true,"limit":7})"));
  ASSERT_TRUE(query) << query.error().display();
  EXPECT_TRUE(query->stored_at == PlacementLocation::cloud());
  EXPECT_EQ(fault<LibraryQuery>(R"({"includeDeleted":true,"limit":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  // Unlike a clip's tracks, the unset members of an edit are written, as null.
  EXPECT_EQ(json::to_json(ClipEdit{std::nullopt, true, std::nullopt, std::nullopt}),
            R"({"title":null,"starred":true,"reviewed":null,"deleted":null})");
  // A null title reads as no title here, where a Clip refuses it. The range comes in array form.
  auto patch = buffered<ClipPatch>(R"({"title":null,"range":[1,2]})");
  ASSERT_TRUE(patch);
  EXPECT_FALSE(patch->title);
  EXPECT_TRUE(patch->range == (MediaRange{MediaTime{1}, MediaTime{2}}));
}

TEST(MediaSourceAndJournalRecords, ReadWrite) {
  EXPECT_EQ(fault<MediaSource>(R"({"type":"segment","sessionId":"$S"})"), "missing field `seq`");
  EXPECT_EQ(fault<MediaSource>(R"({"type":"clip","clipId":"$C","seq":3})"), "read");
  auto rec = buffered<Record>(ids(R"({"segment":{"sessionId":"$S","seq":0,"start":0,"duration":2000000,"size":9},"type":"sealed"})"));
  ASSERT_TRUE(rec);
  // journal_line puts the tag first whatever order was read, and ends with a line feed. Reading a
  // journal relies on that line feed to tell a complete line from a torn one.
  EXPECT_EQ(journal_line(*rec),
            ids(R"({"type":"sealed","segment":{"sessionId":"$S","seq":0,"start":0,"duration":2000000,"size":9}})") + "\n");
}

}  // namespace
}  // namespace ovist_protocol::library
