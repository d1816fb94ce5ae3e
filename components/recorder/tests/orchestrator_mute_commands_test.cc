// The mute-range commands over a real library and a fake capture: the checks on a range and a
// track, the owner's whole list published after every change, and the mute still open on a
// running capture in the listing.
#include <gtest/gtest.h>

#include "orchestrator_clips_cut_support.h"
#include "recorder/library/clips.h"
#include "recorder/library/mutes.h"
#include "recorder/library/sessions.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace cmd = ovist_protocol::api::commands;
namespace mute = ::ovist_recorder::orchestrator::mute;
using ovist_protocol::AudioTrackId;
using ovist_protocol::MuteRangeId;
using ovist_protocol::api::ErrorCode;
using Refusal = std::pair<ErrorCode, std::string>;

// Commands go straight to dispatch on the fixture's state, without a spawned loop, so a command's
// events are already waiting when its reply is back.
class MuteCommandsTest : public FakeCaptureTest {
 protected:
  orch::DispatchReply command(api::Command c) { return wait(orch::answers::dispatch(*state_, std::move(c))); }
  // An unexpected answer turns into an internal error holding the serialized reply. The comparison
  // then fails and prints what was answered.
  static Refusal refusal(const orch::DispatchReply& r) {
    if (r) return {ErrorCode::internal, "<answered " + r->serialize() + ">"};
    auto e = r.error().to_api_error();
    return {e.code, e.message};
  }

  // An ended session with a game and a microphone track.
  SessionId session_with_tracks() {
    // A test may have made the state already; making it again would replace the one in use.
    if (!state_) make_state();
    const auto id = SessionId::generate();
    auto s = new_session(id);
    for (const auto* track : {"game", "mic"}) {
      pl::TrackInfo info;
      // Counted before the push, so the indexes start at 1: game gets 1 and mic gets 2.
      info.index = static_cast<std::uint32_t>(s.tracks.size() + 1);
      // Both tracks get the same source, the microphone too. The mute commands name a track by its
      // id, so the source plays no part.
      const ovist_protocol::settings::AudioTrackSource source(ovist_protocol::settings::AudioTrackSource::Game{});
      info.kind = pl::TrackKind(pl::AudioTrack{AudioTrackId{track}, source, 48000, 2});
      info.label = track;
      s.tracks.push_back(std::move(info));
    }
    ok(library::sessions::insert_session(lib(), s));
    end(id);
    return id;
  }

  // A refused listing is recorded as a failure and returned as an empty list, so a check for
  // emptiness cannot hide it.
  std::vector<pl::MuteRange> listed(const pl::MuteTarget& target) {
    auto r = command(cmd::ListMuteRanges{target});
    EXPECT_TRUE(r) << refusal(r).second;
    return r ? r->get<api::bodies::MuteRanges>()->ranges : std::vector<pl::MuteRange>{};
  }
  // The `muteRangesChanged` events waiting, as (target, ranges).
  std::vector<st::DaemonEventKinds::MuteRangesChanged> changes(events::EventSubscription& sub) {
    std::vector<st::DaemonEventKinds::MuteRangesChanged> out;
    for (auto& e : drain(sub))
      if (const auto* m = e.get<st::DaemonEventKinds::MuteRangesChanged>()) out.push_back(*m);
    return out;
  }
};

TEST_F(MuteCommandsTest, RangesAreCheckedBeforeAnyLookup) {
  make_state();
  // Neither this session nor the range id below exists. If a lookup came first, the answer would
  // be not_found instead of bad_request.
  const pl::MuteTarget nobody(pl::SessionMutes{SessionId::generate()});
  const auto no_range = MuteRangeId::generate();
  struct Case {
    api::Command command;
    Refusal want;
  };
  const std::string before = "a mute range cannot start before the session";
  const std::string empty = "a mute range must end after it starts";
  // A start of -1 s falls before the session. The ranges from 3 to 3 and from 3 to 1 show that an
  // end equal to the start is refused like an earlier one.
  const Case cases[] = {
      {cmd::AddMuteRange{nobody, AudioTrackId{"mic"}, {secs(-1), secs(2)}}, {ErrorCode::bad_request, before}},
      {cmd::AddMuteRange{nobody, AudioTrackId{"mic"}, {secs(3), secs(3)}}, {ErrorCode::bad_request, empty}},
      {cmd::AddMuteRange{nobody, AudioTrackId{"mic"}, {secs(3), secs(1)}}, {ErrorCode::bad_request, empty}},
      {cmd::UpdateMuteRange{no_range, {secs(-1), secs(2)}}, {ErrorCode::bad_request, before}},
      {cmd::UpdateMuteRange{no_range, {secs(2), secs(2)}}, {ErrorCode::bad_request, empty}},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(command(c.command)), c.want) << c.command.tag() << " " << c.want.second;
}

TEST_F(MuteCommandsTest, UnknownOwnersTracksAndRangesAreRefused) {
  const auto s = session_with_tracks();
  const auto no_session = SessionId::generate();
  const auto no_clip = ClipId::generate();
  const auto no_range = MuteRangeId::generate();
  const pl::MuteTarget session(pl::SessionMutes{s});
  // Subscribed before the first command, so an event published by a refused one would show up at
  // the end.
  auto sub = events_.subscribe();
  struct Case {
    api::Command command;
    Refusal want;
  };
  const std::string range_text = "mute range " + no_range.to_string() + " does not exist";
  // The ranges are all valid, so these cases pass the range check and reach the lookups. For the
  // unknown track the session does exist, but has only game and mic.
  const Case cases[] = {
      {cmd::ListMuteRanges{pl::MuteTarget(pl::SessionMutes{no_session})},
       {ErrorCode::not_found, "session " + no_session.to_string() + " does not exist"}},
      {cmd::ListMuteRanges{pl::MuteTarget(pl::ClipMutes{no_clip})},
       {ErrorCode::not_found, "clip " + no_clip.to_string() + " does not exist"}},
      {cmd::AddMuteRange{pl::MuteTarget(pl::SessionMutes{no_session}), AudioTrackId{"mic"}, {secs(0), secs(2)}},
       {ErrorCode::not_found, "session " + no_session.to_string() + " does not exist"}},
      {cmd::AddMuteRange{pl::MuteTarget(pl::ClipMutes{no_clip}), AudioTrackId{"mic"}, {secs(0), secs(2)}},
       {ErrorCode::not_found, "clip " + no_clip.to_string() + " does not exist"}},
      {cmd::AddMuteRange{session, AudioTrackId{"voice"}, {secs(0), secs(2)}},
       {ErrorCode::bad_request, "the recording has no audio track voice"}},
      {cmd::UpdateMuteRange{no_range, {secs(0), secs(2)}}, {ErrorCode::not_found, range_text}},
      {cmd::RemoveMuteRange{no_range}, {ErrorCode::not_found, range_text}},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(command(c.command)), c.want) << c.command.tag() << " " << c.want.second;
  EXPECT_TRUE(listed(session).empty());
  // A refusal publishes nothing, not even an unchanged list.
  EXPECT_TRUE(changes(sub).empty());
}

TEST_F(MuteCommandsTest, EveryChangePublishesTheOwnersWholeList) {
  const auto s = session_with_tracks();
  const pl::MuteTarget session(pl::SessionMutes{s});
  auto sub = events_.subscribe();

  // Start 0 is allowed.
  auto added = command(cmd::AddMuteRange{session, AudioTrackId{"mic"}, {secs(0), secs(4)}});
  ASSERT_TRUE(added) << refusal(added).second;
  const auto first = added->get<api::bodies::MuteRange>()->mute;
  EXPECT_EQ(first.track_id, AudioTrackId{"mic"});
  EXPECT_EQ(first.range, (pl::MediaRange{secs(0), secs(4)}));
  EXPECT_EQ(first.source, pl::MuteSource::user);
  EXPECT_NE(added->serialize().find(R"("source":"user")"), std::string::npos) << added->serialize();
  auto seen = changes(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, session);
  EXPECT_EQ(seen[0].ranges, std::vector<pl::MuteRange>{first});

  const auto second =
      command(cmd::AddMuteRange{session, AudioTrackId{"game"}, {secs(6), secs(8)}})->get<api::bodies::MuteRange>()->mute;
  // The listing is in order of start time: 0 s, then 6 s. The move below tells this apart from the
  // order of adding.
  EXPECT_EQ(listed(session), (std::vector<pl::MuteRange>{first, second}));
  EXPECT_EQ(changes(sub).at(0).ranges.size(), 2u);

  // A move keeps the track and the source.
  const auto moved = command(cmd::UpdateMuteRange{first.id, {secs(10), secs(12)}});
  ASSERT_TRUE(moved);
  // Copying the first range and changing only its times makes the comparison cover the id, the
  // track and the source as well.
  auto want = first;
  want.range = pl::MediaRange{secs(10), secs(12)};
  EXPECT_EQ(moved->get<api::bodies::MuteRange>()->mute, want);
  // The moved range now starts at 10 s, behind the one at 6 s, so the two have changed places in
  // the published list.
  EXPECT_EQ(changes(sub).at(0).ranges, (std::vector<pl::MuteRange>{second, want}));

  EXPECT_EQ(command(cmd::RemoveMuteRange{first.id})->serialize(), R"({"type":"empty"})");
  EXPECT_EQ(changes(sub).at(0).ranges, std::vector<pl::MuteRange>{second});
  // The second removal of the same id is refused. It must not publish either, or the count of one
  // event further down would be two.
  EXPECT_EQ(refusal(command(cmd::RemoveMuteRange{first.id})).first, ErrorCode::not_found);
  ASSERT_TRUE(command(cmd::RemoveMuteRange{second.id}));
  seen = changes(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, session);
  // Removing the last range still publishes, with an empty list, so that a listener knows to clear
  // its own.
  EXPECT_TRUE(seen[0].ranges.empty());
}

// A clip's range is checked against its session's tracks and stored for the clip alone.
TEST_F(MuteCommandsTest, AClipTargetUsesItsSessionsTracks) {
  const auto s = session_with_tracks();
  auto clip = make_clip(s);
  ok(library::clips::insert_clip(lib(), clip));
  const pl::MuteTarget target(pl::ClipMutes{clip.id});
  // The clip has no tracks of its own in this test; the refusal of voice and the acceptance of
  // game both follow from the session's two tracks.
  EXPECT_EQ(refusal(command(cmd::AddMuteRange{target, AudioTrackId{"voice"}, {secs(0), secs(1)}})),
            Refusal(ErrorCode::bad_request, "the recording has no audio track voice"));
  const auto added = command(cmd::AddMuteRange{target, AudioTrackId{"game"}, {secs(0), secs(1)}});
  ASSERT_TRUE(added) << refusal(added).second;
  EXPECT_EQ(listed(target).size(), 1u);
  // The session's list stays empty, so a range added to a clip does not reach the recording it was
  // cut from.
  EXPECT_TRUE(listed(pl::MuteTarget(pl::SessionMutes{s})).empty());
}

// During an open push-to-talk mute the listing adds one provisional range a muted track, up to
// the capture position, with new ids each time; a clip's listing never has them.
TEST_F(MuteCommandsTest, TheOpenMuteOfARunningCaptureIsListed) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(10));
  // The live position, 11 s, is put ahead of the sealed span, which ends at 10 s. The open range
  // must run to 11, which shows that it follows the capture and not the sealed media.
  record().live->raise(secs(11));
  // The two entries differ in their flag, yet both are expected in the listing.
  record().mute.mic_tracks = {mute::MicTrack{AudioTrackId{"mic"}, true}, mute::MicTrack{AudioTrackId{"mic2"}, false}};
  const pl::MuteTarget session(pl::SessionMutes{s});
  // The microphone tracks alone add nothing; without a start time no mute is open.
  EXPECT_TRUE(listed(session).empty());

  // Source and start time together make the open mute, and both come back in the listed ranges.
  record().mute.source = pl::MuteSource::push_to_talk;
  record().mute.started_at = secs(5);
  const auto open = listed(session);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].track_id, AudioTrackId{"mic"});
  EXPECT_EQ(open[1].track_id, AudioTrackId{"mic2"});
  for (const auto& r : open) {
    EXPECT_EQ(r.range, (pl::MediaRange{secs(5), secs(11)}));
    EXPECT_EQ(r.source, pl::MuteSource::push_to_talk);
  }
  // A provisional id cannot be used to find the range again, as the next listing gives another.
  EXPECT_NE(listed(session)[0].id, open[0].id);
  // Reads the library directly: the open ranges are built for the answer and not stored.
  EXPECT_TRUE(ok(library::mutes::list_mute_ranges(lib(), session))->empty());

  // The clip belongs to the same running session, whose mute is still open at this point.
  auto clip = make_clip(s);
  ok(library::clips::insert_clip(lib(), clip));
  EXPECT_TRUE(listed(pl::MuteTarget(pl::ClipMutes{clip.id})).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
