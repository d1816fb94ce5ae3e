/*
 * Checks how audio sources turn into the set of wanted stream keys, without a pipeline or a sound
 * server. One group of tests feeds a fixed process tree to wanted_streams() and root_matches() and
 * compares exact results. The other lets take_snapshot() read a fixture proc directory and a
 * counting session callback, and checks that it gathers only what the tracks call for. The last
 * check joins both halves by passing a snapshot read from the fixture on to wanted_streams().
 */
#include "capture/audio/router.h"

#include <gtest/gtest.h>

#include "support/desktop.h"

namespace ovist_capture::audio {
namespace {

using platform::ProcessEntry;
using Keys = std::set<AudioStreamKey>;

ProcessMatch exe(const char* name) { return ProcessMatch{ProcessMatch::Executable{name}}; }
ProcessMatch pid(std::uint32_t p) { return ProcessMatch{ProcessMatch::Pid{p}}; }
AudioStreamKey include(std::uint32_t p) { return AudioStreamKey::IncludeTree{p}; }
AudioStreamKey exclude(std::uint32_t p) { return AudioStreamKey::ExcludeTree{p}; }

// 1 init
// ├─ 10 launcher ─ 11 game.exe ─ 12 game.exe ─ 13 helper
// ├─ 20 game.exe
// ├─ 30 chat ─ 31 voice
// ├─ 40 shell ─ 41 music ─ 42 decoder
// └─ 50 loop ⇄ 51 loop (each the other's parent)
const std::vector<ProcessEntry> kProcesses{
    {"init", 1, 0},     {"launcher", 10, 1}, {"Game.EXE", 11, 10}, {"game.exe", 12, 11}, {"helper", 13, 12},
    {"game.exe", 20, 1}, {"chat", 30, 1},     {"voice", 31, 30},    {"shell", 40, 1},    {"music", 41, 40},
    {"decoder", 42, 41}, {"loop", 50, 51},    {"loop", 51, 50},
};

// Each case runs against the same process tree; only the source and the session pids vary. Keys
// are compared as sets, so the order of the matches plays no part.
TEST(AudioRouterWanted, StreamsOfEachSource) {
  struct Case {
    const char* name;
    CaptureAudioSource source;
    std::vector<std::uint32_t> sessions;
    Keys expected;
  };
  using S = CaptureAudioSource;
  const Case cases[] = {
      {"output default", {S::Output{}}, {}, {AudioStreamKey::Loopback{}}},
      {"output device", {S::Output{"sink"}}, {}, {AudioStreamKey::Loopback{"sink"}}},
      {"microphone", {S::Microphone{"mic"}}, {}, {AudioStreamKey::Microphone{"mic"}}},
      // a parent and its children of the same name: the parent's tree once; case folds
      {"apps one tree", {S::Apps{{exe("game.EXE")}}}, {}, {include(11), include(20)}},
      {"apps pid below a match", {S::Apps{{exe("launcher"), pid(12)}}}, {}, {include(10)}},
      {"apps unlisted pid", {S::Apps{{pid(999)}}}, {}, {}},
      {"apps name of other length", {S::Apps{{exe("game.ex")}}}, {}, {}},
      {"apps loop", {S::Apps{{exe("loop")}}}, {}, {}},
      {"all except nothing matched", {S::AllExcept{{exe("absent")}}}, {}, {AudioStreamKey::Loopback{}}},
      {"all except no entries", {S::AllExcept{}}, {}, {AudioStreamKey::Loopback{}}},
      {"all except one root", {S::AllExcept{{pid(30)}}}, {31, 41}, {exclude(30)}},
      // two roots (11 and 20): the session processes instead, not 1 or 10 (above 11), not 13
      // (below), not 20 (excluded), not 99 (gone); 42 is below 41, so only 41 records it.
      {"all except two roots",
       {S::AllExcept{{exe("game.exe")}}},
       {1, 10, 13, 20, 31, 41, 42, 99},
       {include(31), include(41)}},
      {"all except two roots, no sessions", {S::AllExcept{{exe("game.exe")}}}, {}, {}},
  };
  for (const auto& c : cases) {
    const ProcessSnapshot snapshot{kProcesses, c.sessions};
    EXPECT_EQ(wanted_streams(c.source, snapshot), c.expected) << c.name;
  }
}

// A match below another match is dropped: 12 lies under 11, and 42 under 41. The result is sorted
// by pid, not by the order of the matchers, so voice (31) comes before 41 although pid(42) is
// listed first.
TEST(AudioRouterWanted, RootMatchesAscending) {
  const auto map = platform::process_map(kProcesses);
  EXPECT_EQ(root_matches({exe("game.exe")}, map), (std::vector<std::uint32_t>{11, 20}));
  EXPECT_EQ(root_matches({pid(42), exe("voice"), pid(41)}, map), (std::vector<std::uint32_t>{31, 41}));
  EXPECT_EQ(root_matches({}, map), (std::vector<std::uint32_t>{}));
}

std::filesystem::path fixture_proc() {
  std::filesystem::path here(__FILE__);
  // __FILE__ can be relative, depending on how the compiler was called. It is then resolved
  // against the parent of the test binary's directory, not the current directory, so the test can
  // be started from anywhere.
  if (here.is_relative()) here = ovist_capture::testing::test_binary_dir().parent_path() / here;
  return here.parent_path() / "fixtures" / "proc";
}

// Fills in the source alone, with no chain or pipeline behind it, which is enough for taking a
// snapshot.
TrackRouterState track_of(CaptureAudioSource source) {
  TrackRouterState t;
  t.source = std::move(source);
  return t;
}

TEST(AudioRouterSnapshot, ReadsWhatTheTracksNeed) {
  int session_reads = 0;
  RouterSystem system;
  system.proc_root = fixture_proc();
  // Returns a list that is not empty, so that session_pids being filled shows that the callback's
  // result was used.
  system.session_pids = [&] {
    ++session_reads;
    return std::vector<std::uint32_t>{101, 201};
  };
  using S = CaptureAudioSource;
  struct Case {
    const char* name;
    std::vector<CaptureAudioSource> sources;
    bool processes;
    bool sessions;
  };
  // Device sources need no process list. Sessions are needed only when an all-except source has
  // two or more root matches, because a single root is covered by one ExcludeTree stream.
  const Case cases[] = {
      {"devices only", {{S::Output{}}, {S::Microphone{}}}, false, false},
      {"apps", {{S::Apps{{exe("game.bin"), exe("Foo.exe")}}}}, true, false},
      // game.bin runs as parent 100 and child 101: one root match
      {"all except one root", {{S::AllExcept{{exe("game.bin")}}}}, true, false},
      {"all except two roots", {{S::Output{}}, {S::AllExcept{{exe("game.bin"), exe("Foo.exe")}}}}, true, true},
      // systemd is the parent of Foo.exe: one root match
      {"all except nested roots", {{S::AllExcept{{exe("systemd"), exe("Foo.exe")}}}}, true, false},
  };
  for (const auto& c : cases) {
    std::vector<TrackRouterState> tracks;
    for (const auto& s : c.sources) tracks.push_back(track_of(s));
    // The callback holds this counter by reference, so it is cleared for each case; a snapshot
    // that needs sessions must read them exactly once.
    session_reads = 0;
    const auto snapshot = take_snapshot(tracks, system);
    EXPECT_EQ(!snapshot.processes.empty(), c.processes) << c.name;
    EXPECT_EQ(session_reads, c.sessions ? 1 : 0) << c.name;
    EXPECT_EQ(snapshot.session_pids.empty(), !c.sessions) << c.name;
  }
  // The Wine program's Windows name matches.
  std::vector<TrackRouterState> apps;
  apps.push_back(track_of({S::Apps{{exe("foo.exe")}}}));
  const auto snapshot = take_snapshot(apps, system);
  // The spelling foo.exe finds the program that the cases above match as Foo.exe, so case folds
  // for names read from the proc directory too.
  EXPECT_EQ(wanted_streams({S::Apps{{exe("foo.exe")}}}, snapshot), (Keys{include(200)}));
}

}  // namespace
}  // namespace ovist_capture::audio
