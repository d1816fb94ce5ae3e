// Track settings as capture tracks: what each source records, with and without a game.
#include "recorder/media/gst/tracks.h"

#include <gtest/gtest.h>

namespace ovist_recorder::media::gst {
namespace {

namespace audio = ovist_capture::audio;
namespace settings = ovist_protocol::settings;
using Source = audio::CaptureAudioSource;

// These two build the expected matches: one by executable name, one by process id.
audio::ProcessMatch exe(std::string name) { return {audio::ProcessMatch::Executable{std::move(name)}}; }
audio::ProcessMatch pid(std::uint32_t p) { return {audio::ProcessMatch::Pid{p}}; }

TEST(GstTracks, EachSourceRecordsWhatItsSettingsSay) {
  // The result keeps this order, so with_game[i] answers tracks[i]. The "rest" track depends on
  // another one: its TrackedApps entry stands for the programs listed by "voice".
  const std::vector<MeterTrack> tracks{
      {.id = "game", .gain = 0.5F, .name = "Game", .source = settings::AudioTrackSource::Game{}},
      {.id = "voice", .gain = 1.0F, .name = "Voice", .source = settings::AppSource{{"Discord", "teamspeak"}}},
      {.id = "rest",
       .gain = 1.0F,
       .name = "Rest",
       .source = settings::DesktopSource{{settings::AppMatch::Game{}, settings::AppMatch::TrackedApps{},
                                          settings::ExecutableMatch{"spotify"}}}},
      {.id = "all", .gain = 1.0F, .name = "All", .source = settings::DesktopSource{}},
      {.id = "mic", .gain = 2.0F, .name = "Mic", .source = settings::MicrophoneSource{"alsa_input.usb"}},
  };
  const auto with_game = capture_tracks(tracks, 4242);
  // Asserted because the checks below index up to 4.
  ASSERT_EQ(with_game.size(), 5u);
  EXPECT_EQ(with_game[0].source, Source{Source::Apps{{pid(4242)}}});
  EXPECT_EQ(with_game[0].id, "game");
  EXPECT_EQ(with_game[0].name, "Game");
  EXPECT_EQ(with_game[0].gain, 0.5F);
  EXPECT_EQ(with_game[0].settings_source, tracks[0].source);
  EXPECT_EQ(with_game[1].source, (Source{Source::Apps{{exe("Discord"), exe("teamspeak")}}}));
  // Exclusions are expanded in the order they are listed: the game gives pid 4242, the tracked
  // apps give Discord and teamspeak, and the executable match gives spotify.
  EXPECT_EQ(with_game[2].source,
            (Source{Source::AllExcept{{pid(4242), exe("Discord"), exe("teamspeak"), exe("spotify")}}}));
  // A desktop source that excludes nothing becomes the plain output, not an AllExcept with an
  // empty list.
  EXPECT_EQ(with_game[3].source, Source{Source::Output{}});
  EXPECT_EQ(with_game[4].source, Source{Source::Microphone{"alsa_input.usb"}});

  // Without a game the game track records nothing and no exclusion names it.
  const auto without = capture_tracks(tracks, std::nullopt);
  // The game track stays in the list with no programs to record, so the positions of the later
  // tracks do not shift.
  EXPECT_EQ(without[0].source, Source{Source::Apps{}});
  EXPECT_EQ(without[2].source, (Source{Source::AllExcept{{exe("Discord"), exe("teamspeak"), exe("spotify")}}}));
}

}  // namespace
}  // namespace ovist_recorder::media::gst
