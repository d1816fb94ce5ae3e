// Mute ranges over a fake capture: push-to-talk and the mute toggle open and close ranges at the
// capture's position, ranges are stored (or kept when the library refuses them), copied into new
// clips in session time; and the titles and round tags of clips.
#include <gtest/gtest.h>

#include "orchestrator_clips_cut_support.h"
#include <set>

#include "recorder/library/mutes.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace mute = ::ovist_recorder::orchestrator::mute;
namespace clips = ::ovist_recorder::orchestrator::clips;
namespace games = ovist_protocol::games;

// Each test runs the mute code on a fake capture and then looks at what it left behind. Sealing a
// span moves the capture's position, and sync_mic_mute compares the settings, the held key and the
// toggle with the mute kept in record() to open, keep or close it. The results show in three
// places: mutes_ lists the switches sent to the capture, session_ranges reads what the library
// stored, and events_ carries the announcements. Order matters: the position has to be moved
// before a sync that should see a later time.
class MuteTest : public FakeCaptureTest {
 protected:
  // A running capture with a silenced and a marker microphone track, push-to-talk bound.
  SessionId capture_with_mics() {
    make_state();
    state_->settings.audio.push_to_talk = "F";
    const auto s = begin_capture();
    // The flag decides which track is switched in the capture: "mic" with true shows up in mutes_,
    // "mic2" with false does not. Both still get stored ranges, which is why the tests expect two
    // ranges for one mute.
    record().mute.mic_tracks = {mute::MicTrack{ovist_protocol::AudioTrackId{"mic"}, true},
                                mute::MicTrack{ovist_protocol::AudioTrackId{"mic2"}, false}};
    return s;
  }
  // A failed listing becomes an empty vector, so a test that expects ranges stops at its size
  // check instead of reading a missing value.
  std::vector<pl::MuteRange> session_ranges(const SessionId& s) {
    return ok(library::mutes::list_mute_ranges(lib(), pl::MuteTarget(pl::SessionMutes{s}))).value_or(
        std::vector<pl::MuteRange>{});
  }
};

TEST_F(MuteTest, PushToTalkOpensAndClosesRanges) {
  const auto s = capture_with_mics();
  // Sealing 0 to 2 s puts the capture's position at 2 s, which is where the range opened below has
  // to start.
  seal_span(s, secs(0), secs(2));
  auto sub = events_.subscribe();
  wait(mute::sync_mic_mute(*state_, *state_, *state_));  // key not held: muted from 2 s
  ASSERT_TRUE(record().mute.source);
  EXPECT_EQ(*record().mute.source, pl::MuteSource::push_to_talk);
  EXPECT_EQ(record().mute.started_at, secs(2));
  // Only the silenced track is switched; the marker track is left alone in the capture.
  EXPECT_EQ(*mutes_, (std::vector<std::pair<std::string, bool>>{{"mic", true}}));

  // The position has to move on before the key goes down. Without this span the range would run
  // from 2 s to 2 s and nothing would be stored.
  seal_span(s, secs(2), secs(6));
  state_->push_to_talk_held = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  EXPECT_FALSE(record().mute.source);
  EXPECT_EQ(*mutes_, (std::vector<std::pair<std::string, bool>>{{"mic", true}, {"mic", false}}));
  const auto stored = session_ranges(s);
  // One mute from 2 s to 6 s gives two rows, one for each microphone track, with equal times and
  // source.
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& r : stored) {
    EXPECT_EQ(r.range, (pl::MediaRange{secs(2), secs(6)}));
    EXPECT_EQ(r.source, pl::MuteSource::push_to_talk);
  }
  // The subscription dates from before the range opened, so a count of one also shows that opening
  // a range announces nothing; the single event at the close carries both tracks' ranges.
  std::size_t changed = 0;
  for (const auto& e : drain(sub))
    if (const auto* m = e.get<st::DaemonEventKinds::MuteRangesChanged>()) {
      ++changed;
      EXPECT_EQ(m->target, pl::MuteTarget(pl::SessionMutes{s}));
      EXPECT_EQ(m->ranges.size(), 2u);
    }
  EXPECT_EQ(changed, 1u);

  // Released again: a new range opens; the toggle keeps it open with its first source.
  state_->push_to_talk_held = false;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  EXPECT_EQ(record().mute.started_at, secs(6));
  // Both inputs change before the next sync. Holding the key ends the push-to-talk reason while
  // the toggle supplies a new one, so the microphone stays muted throughout and the open range is
  // neither closed nor given the hotkey source.
  state_->mic_muted = true;
  state_->push_to_talk_held = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  ASSERT_TRUE(record().mute.source);
  EXPECT_EQ(*record().mute.source, pl::MuteSource::push_to_talk);
}

TEST_F(MuteTest, AnEmptyRangeIsNotStored) {
  const auto s = capture_with_mics();
  seal_span(s, secs(0), secs(2));
  // With a key still bound and not held, the microphone would stay muted whatever the toggle says;
  // unbinding it leaves the toggle in charge.
  state_->settings.audio.push_to_talk.reset();
  state_->mic_muted = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  state_->mic_muted = false;
  // No span is sealed between the two syncs, so the range would run from 2 s to 2 s. It is dropped
  // from the library, yet the capture is still switched off and on again.
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  EXPECT_TRUE(session_ranges(s).empty());
  EXPECT_EQ(*mutes_, (std::vector<std::pair<std::string, bool>>{{"mic", true}, {"mic", false}}));
}

// Ranges the library refuses stay with the capture and go with the next store.
TEST_F(MuteTest, RefusedRangesAreKeptForTheNextStore) {
  CapturedLog log("trace");
  const auto s = capture_with_mics();
  seal_span(s, secs(0), secs(2));
  state_->settings.audio.push_to_talk.reset();
  state_->mic_muted = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  seal_span(s, secs(2), secs(4));
  // Renaming the table makes the library's write fail while the rest of the database keeps
  // working.
  one("ALTER TABLE mute_ranges RENAME TO mute_ranges_away");
  state_->mic_muted = false;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  // The two tracks' ranges are stored together, so one refusal logs one line and keeps two ranges.
  EXPECT_EQ(log.with("cannot store mute ranges").size(), 1u);
  EXPECT_EQ(record().unstored_mutes.size(), 2u);
  one("ALTER TABLE mute_ranges_away RENAME TO mute_ranges");
  // Bringing the table back stores nothing by itself. A second mute, from 4 s to 6 s, is needed so
  // that its closing triggers the next store.
  state_->mic_muted = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  seal_span(s, secs(4), secs(6));
  state_->mic_muted = false;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  EXPECT_TRUE(record().unstored_mutes.empty());
  // Two kept ranges from 2 s to 4 s plus two new ones from 4 s to 6 s make four.
  EXPECT_EQ(session_ranges(s).size(), 4u);
}

// A mute still open when the capture ends is stored up to its end, one range per microphone track.
TEST_F(MuteTest, AnOpenMuteIsStoredWhenTheCaptureEnds) {
  const auto s = capture_with_mics();
  seal_span(s, secs(0), secs(2));
  state_->settings.audio.push_to_talk.reset();
  state_->mic_muted = true;
  wait(mute::sync_mic_mute(*state_, *state_, *state_));
  seal_span(s, secs(2), secs(6));
  // No sync runs after the last span, so it is the end of the capture that closes the range, at
  // the 6 s position.
  wait(orch::capture::on_capture_ended(*state_, orch::messages::CaptureEnded{s, std::nullopt}));
  const auto stored = session_ranges(s);
  ASSERT_EQ(stored.size(), 2u);
  // The set checks which tracks were stored without relying on the order in which the library
  // lists them.
  std::set<std::string> tracks;
  for (const auto& r : stored) {
    tracks.insert(r.track_id.value);
    EXPECT_EQ(r.range, (pl::MediaRange{secs(2), secs(6)}));
    // A mute made by the toggle is stored with the hotkey source, unlike one made by push-to-talk.
    EXPECT_EQ(r.source, pl::MuteSource::hotkey);
  }
  EXPECT_EQ(tracks, (std::set<std::string>{"mic", "mic2"}));
}

// Clip ranges stay in session time; the open range is lent up to now.
TEST_F(MuteTest, NewClipsGetTheSessionsRangesInSessionTime) {
  make_state();
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(100));
  // The two stored ranges overlap and are given out of order. For a clip from 60 s to 90 s, the
  // one from 50 to 70 is cut to 60 to 70, and the one from 40 to 60 ends where the clip starts and
  // adds nothing.
  ok(library::mutes::add_mute_range(
      lib(), pl::MuteTarget(pl::SessionMutes{s}),
      {pl::MuteRange{ovist_protocol::MuteRangeId::generate(), ovist_protocol::AudioTrackId{"mic"},
                     pl::MediaRange{secs(50), secs(70)}, pl::MuteSource::user},
       pl::MuteRange{ovist_protocol::MuteRangeId::generate(), ovist_protocol::AudioTrackId{"mic"},
                     pl::MediaRange{secs(40), secs(60)}, pl::MuteSource::user}}));
  // The open mute is written straight into the record, without a sync, so it starts at 85 s while
  // the capture stands at 100 s. The clip ends first, so its share is 85 to 90.
  record().mute.mic_tracks = {mute::MicTrack{ovist_protocol::AudioTrackId{"mic"}, false}};
  record().mute.source = pl::MuteSource::hotkey;
  record().mute.started_at = secs(85);
  auto sub = events_.subscribe();
  pl::Clip from;
  from.id = ovist_protocol::ClipId::generate();
  from.session_id = s;
  // A title of blanks counts as no title, so the clip gets its label from the cut: 60 s and 90 s
  // become 1:00 and 1:30.
  auto clip = wait(clips::insert_pending_clip(*state_, *state_, std::string("  "), pl::ClipOrigin(pl::TimelineCutOrigin{}),
                                             from, pl::MediaRange{secs(60), secs(90)}));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->title, "Clip 1:00\u20131:30");
  const auto ranges =
      ok(library::mutes::list_mute_ranges(lib(), pl::MuteTarget(pl::ClipMutes{clip->id}))).value_or(
          std::vector<pl::MuteRange>{});
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].range, (pl::MediaRange{secs(60), secs(70)}));
  EXPECT_EQ(ranges[1].range, (pl::MediaRange{secs(85), secs(90)}));
  // The clip has to be announced before its ranges, so that a listener knows the clip the ranges
  // belong to.
  std::vector<std::string> order;
  for (const auto& e : drain(sub)) order.emplace_back(e.tag());
  EXPECT_EQ(order, (std::vector<std::string>{"clipCreated", "muteRangesChanged"}));
}

TEST(MuteLabels, ClipTitles) {
  using K = games::GameEventKind;
  auto at = [](games::GameEventKind k) { return pl::ClipOrigin(pl::AutoOrigin{std::move(k)}); };
  struct Case {
    pl::ClipOrigin origin;
    double start;
    double end;
    std::string title;
  };
  // The times matter only for timeline cuts: the quick cut of 30 seconds keeps its label over a 10
  // s span. Seconds are cut down, not rounded (59.9 gives 0:59), and minutes run past the hour
  // (3725 s is 62:05). "Headshot" is for a single kill, since three kills with the flag set are
  // still a streak, and a round without a known result is just "end".
  const std::vector<Case> cases{
      {pl::ClipOrigin(pl::HotkeyOrigin{10}), 0, 10, "Last 10 seconds"},
      {pl::ClipOrigin(pl::QuickCutOrigin{pl::QuickCut(pl::LastSeconds{30})}), 0, 10, "Last 30 seconds"},
      {pl::ClipOrigin(pl::QuickCutOrigin{pl::QuickCut(ovist_protocol::json::Unit<"thisRound">{})}), 0, 1, "This round"},
      {pl::ClipOrigin(pl::TimelineCutOrigin{}), 59.9, 61, "Clip 0:59\u20131:01"},
      {pl::ClipOrigin(pl::TimelineCutOrigin{}), 75, 3725, "Clip 1:15\u201362:05"},
      {at(K(games::Kill{1, true, std::nullopt})), 0, 1, "Headshot"},
      {at(K(games::Kill{1, false, std::nullopt})), 0, 1, "Kill"},
      {at(K(games::Kill{3, true, std::nullopt})), 0, 1, "3-kill streak"},
      {at(K(games::RoundEnd{3, true})), 0, 1, "Round 3 won"},
      {at(K(games::RoundEnd{3, std::nullopt})), 0, 1, "Round 3 end"},
      {at(K(games::RoundStart{4})), 0, 1, "Round 4 start"},
      {at(K(games::Objective{"Bomb planted"})), 0, 1, "Bomb planted"},
      {at(K(games::Bookmark{})), 0, 1, "Bookmark"},
  };
  for (const auto& c : cases) EXPECT_EQ(clips::game_event_label(c.origin, secs(c.start), secs(c.end)), c.title);
}

games::RoundStats round(std::uint32_t n, double start, double end, std::optional<std::string> map,
                        std::optional<bool> won) {
  games::RoundStats r;
  r.round = n;
  r.range = pl::MediaRange{secs(start), secs(end)};
  r.map = std::move(map);
  r.won = won;
  return r;
}

TEST(MuteLabels, RoundTags) {
  games::MatchSummary match;
  match.server = games::ServerMatch{};
  // The rounds touch without gaps, and the third has neither map nor result, so its tags shrink to
  // the round number.
  match.server->rounds = {round(1, 0, 30, "Mirage", true), round(2, 30, 60, "Mirage", false),
                          round(3, 60, 90, std::nullopt, std::nullopt)};
  const std::vector<games::MatchSummary> matches{match};
  // A clip from 20 s to 40 s lies 10 s in each of two rounds and is tagged with the later one. The
  // next clip, from 5 s to 31 s, has 25 s in round 1 and 1 s in round 2, and gets round 1.
  EXPECT_EQ(clips::round_labels(matches, secs(20), secs(40)), (std::vector<std::string>{"Round 2", "Mirage", "Lost"}));
  EXPECT_EQ(clips::round_labels(matches, secs(5), secs(31)), (std::vector<std::string>{"Round 1", "Mirage", "Won"}));
  EXPECT_EQ(clips::round_labels(matches, secs(70), secs(80)), (std::vector<std::string>{"Round 3"}));
  // A clip that starts where the last round ends, at 90 s, belongs to no round.
  EXPECT_TRUE(clips::round_labels(matches, secs(90), secs(95)).empty());
  // A match without server data has no rounds to take tags from.
  EXPECT_TRUE(clips::round_labels({games::MatchSummary{}}, secs(0), secs(10)).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
