// Track types: stream key order and debug forms, process matching, element names, the volume
// of a gain and the PulseAudio device of a key.
#include "capture/audio/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "capture/audio/track_chain.h"
#include "capture/audio/track_stream.h"

namespace ovist_capture::audio {
namespace {

using Key = AudioStreamKey;

// A stream key serves as a set element, so its order has to be strict and complete. The debug
// forms are checked as exact text.
TEST(AudioStreamKey, OrderAndDebugForms) {
  // Listed in their order: variant first; no device before any device; bytewise, prefix first.
  const std::vector<Key> ordered = {
      Key::Loopback{std::nullopt},
      Key::Loopback{std::string("a")},
      Key::Loopback{std::string("ab")},
      Key::Loopback{std::string("b")},
      Key::Loopback{std::string("\xc3\xa9")},  // bytes above 0x7f sort after ASCII
      Key::Microphone{std::nullopt},
      Key::Microphone{std::string("mic")},
      Key::IncludeTree{7},
      Key::IncludeTree{4242},
      Key::ExcludeTree{1},
  };
  // Comparing neighbours is enough for a transitive order, and a failure prints the pair that is
  // out of place. A new key must be inserted at its sorted position in the list.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << ordered[i].debug() << " / " << ordered[i + 1].debug();
  }
  // Filled back to front, so the resulting order can come from the key comparison alone. Two keys
  // that compared equal would collapse into one and leave the copy shorter than the list.
  std::set<Key> shuffled(ordered.rbegin(), ordered.rend());
  EXPECT_EQ(std::vector<Key>(shuffled.begin(), shuffled.end()), ordered);

  EXPECT_EQ(Key(Key::IncludeTree{4242}).debug(), "IncludeTree { pid: 4242 }");
  EXPECT_EQ(Key(Key::ExcludeTree{9}).debug(), "ExcludeTree { pid: 9 }");
  EXPECT_EQ(Key(Key::Loopback{std::nullopt}).debug(), "Loopback { device: None }");
  EXPECT_EQ(Key(Key::Microphone{std::string("alsa_input.usb")}).debug(),
            "Microphone { device: Some(\"alsa_input.usb\") }");
}

TEST(ProcessMatch, ExecutableIgnoresAsciiCaseOnlyAndPidMatchesExactly) {
  struct Case {
    ProcessMatch match;
    const char* exe;
    std::uint32_t pid;
    bool matches;
  };
  // Case folding covers ASCII letters and nothing more: the two accented names differ in their
  // first letter's bytes and do not match. A missing last letter or a trailing space also fails,
  // so there is no prefix match and no trimming. An executable match ignores the pid, and a pid
  // match ignores the name.
  const Case cases[] = {
      {{ProcessMatch::Executable{"Discord.exe"}}, "discord.EXE", 1, true},
      {{ProcessMatch::Executable{"Discord.exe"}}, "Discord.ex", 1, false},
      {{ProcessMatch::Executable{"Discord.exe"}}, "Discord.exe ", 1, false},
      {{ProcessMatch::Executable{"\xc3\x89t\xc3\xa9"}}, "\xc3\xa9t\xc3\xa9", 1, false},  // not ASCII: exact
      {{ProcessMatch::Executable{"paplay"}}, "paplay", 99, true},
      {{ProcessMatch::Pid{42}}, "anything", 42, true},
      {{ProcessMatch::Pid{42}}, "anything", 43, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match.matches(c.exe, c.pid), c.matches) << c.exe << " " << c.pid;
}

TEST(TrackNames, FormatsAndDeviceSourceIndex) {
  EXPECT_EQ(device_source_name(0), "audio0");
  EXPECT_EQ(include_source_name(1, 4242), "audio1-include-4242");
  EXPECT_EQ(exclude_source_name(2, 7), "audio2-exclude-7");
  EXPECT_EQ(volume_name(3), "track-volume-3");
  EXPECT_EQ(level_name(3), "track-level-3");

  struct Case {
    const char* name;
    std::optional<std::uint32_t> track;
  };
  // What follows "audio" must be a complete decimal number that fits 32 bits: "audio12" gives 12,
  // while 99999999999 is above 4294967295 and gives nothing. Include and exclude sources share the
  // prefix but are not device sources.
  const Case cases[] = {
      {"audio0", 0u},          {"audio12", 12u},        {"audio", std::nullopt},
      {"audio1-include-5", std::nullopt}, {"audio1-exclude-5", std::nullopt}, {"audioX", std::nullopt},
      {"track-level-1", std::nullopt},     {"audio99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device_source_track(c.name), c.track) << c.name;
}

TEST(TrackVolume, GainIsLimitedAndNonNumbersGiveOne) {
  const float inf = std::numeric_limits<float>::infinity();
  // Finite gains are clamped to 0 through 2, so 2.5 gives 2.0. Infinities give 1.0 rather than the
  // nearest limit, so they have to be caught before clamping.
  const std::pair<float, double> cases[] = {
      {2.5F, 2.0}, {-1.0F, 0.0}, {std::nanf(""), 1.0}, {inf, 1.0}, {-inf, 1.0}, {0.5F, 0.5}, {2.0F, 2.0},
  };
  for (const auto& [gain, volume] : cases) EXPECT_DOUBLE_EQ(track_volume(gain), volume) << gain;
}

TEST(PulseDevice, OutputsRecordTheirMonitorMicrophonesTheirSource) {
  EXPECT_EQ(pulse_device(Key::Loopback{std::nullopt}), "@DEFAULT_MONITOR@");
  EXPECT_EQ(pulse_device(Key::Loopback{std::string("halvane_out")}), "halvane_out.monitor");
  // A name that already ends in ".monitor" is kept, not given a second suffix.
  EXPECT_EQ(pulse_device(Key::Loopback{std::string("halvane_out.monitor")}), "halvane_out.monitor");
  // No device name comes back for the default microphone, nor for a process tree, so an empty
  // result alone does not tell the two apart.
  EXPECT_EQ(pulse_device(Key::Microphone{std::nullopt}), std::nullopt);
  EXPECT_EQ(pulse_device(Key::Microphone{std::string("mic_in")}), "mic_in");
  EXPECT_EQ(pulse_device(Key::IncludeTree{5}), std::nullopt);
}

}  // namespace
}  // namespace ovist_capture::audio
