// The smaller sections: audio, storage, overlay, cloud, games, sharing, hotkeys and sound cues.
#include <gtest/gtest.h>

#include "protocol/settings/audio_settings.h"
#include "protocol/settings/device_role.h"
#include "protocol/settings/game_settings.h"
#include "protocol/settings/storage_settings.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// One input with its expected result, shared by both helpers below.
struct RoundTrip {
  std::string text;
  // The exact compact JSON for expect_round_trips; expect_faults puts the expected fault text here
  // instead.
  std::string written;
};

// Reads each text and compares what is written back. A text that fails to read ends the loop,
// because the result is dereferenced next; ASSERT_TRUE returns from this helper only, so the
// calling test goes on. A mismatch in the written text is recorded and the next case still runs.
template <class T>
void expect_round_trips(std::initializer_list<RoundTrip> cases) {
  for (const RoundTrip& c : cases) {
    auto r = json::from_json<T>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    EXPECT_EQ(json::to_json(*r), c.written) << c.text;
  }
}

// Compares the whole fault message, without the line and column that located_fault_of adds.
template <class T>
void expect_faults(std::initializer_list<RoundTrip> cases) {
  for (const RoundTrip& c : cases) EXPECT_EQ(value_fault_of<T>(c.text), c.written) << c.text;
}

TEST(AudioSettings, Forms) {
  // The two optional members are written differently when unset: `pushToTalk` becomes null and
  // `muteMode` is left out. The array form takes tracks, noise suppression, push-to-talk and mute
  // mode, in that order.
  expect_round_trips<AudioSettings>({
      {R"({"tracks":[],"noiseSuppression":false})", R"({"tracks":[],"noiseSuppression":false,"pushToTalk":null})"},
      {R"({"muteMode":null,"pushToTalk":null,"tracks":[],"noiseSuppression":true})",
       R"({"tracks":[],"noiseSuppression":true,"pushToTalk":null})"},
      {R"([[],false,"Alt+V","silence"])", R"({"tracks":[],"noiseSuppression":false,"pushToTalk":"Alt+V","muteMode":"silence"})"},
  });
  // Reading normalises the text: the integer gain 1 comes back as 1.0, the unknown `colour` is
  // dropped, a microphone without a device gains a null one, and a game source loses
  // `executables`, which belongs to the app variant. The last case gives five of the six array
  // elements, since the trailing mute mode may be left off.
  expect_round_trips<AudioTrackSettings>({
      {R"({"id":"m","name":"Mic","enabled":true,"gain":1,"source":{"type":"microphone"},"colour":"red"})",
       R"({"id":"m","name":"Mic","enabled":true,"gain":1.0,"source":{"type":"microphone","device":null}})"},
      {R"({"source":{"executables":["a.exe"],"type":"app"},"id":"a","name":"A","enabled":false,"gain":0.5,"muteMode":"marker"})",
       R"({"id":"a","name":"A","enabled":false,"gain":0.5,"source":{"type":"app","executables":["a.exe"]},"muteMode":"marker"})"},
      {R"({"id":"g","name":"G","enabled":true,"gain":2,"source":{"type":"game","executables":["x"]}})",
       R"({"id":"g","name":"G","enabled":true,"gain":2.0,"source":{"type":"game"}})"},
      {R"(["d","D",true,1.0,{"type":"desktop","exclude":[{"type":"executable","name":"x.exe"}]}])",
       R"({"id":"d","name":"D","enabled":true,"gain":1.0,"source":{"type":"desktop","exclude":[{"type":"executable","name":"x.exe"}]}})"},
  });
  // When several members are missing, the first in member order is named: the second text lacks
  // both `name` and `source`, and the fault names `name`. A duplicate is reported as soon as it is
  // met, before missing members are looked for. Four array elements are too few, because only the
  // sixth may be absent.
  expect_faults<AudioTrackSettings>({
      {R"({"id":"a","name":"A","gain":1,"source":{"type":"game"}})", "missing field `enabled`"},
      {R"({"id":"a","enabled":true,"gain":1})", "missing field `name`"},
      {R"({"id":"a","name":"A","enabled":true,"gain":1,"source":{"type":"app"}})", "missing field `executables`"},
      {R"({"id":"a","name":"A","enabled":true,"gain":1,"source":{"type":"desktop"}})", "missing field `exclude`"},
      {R"({"id":"a","name":"A","enabled":true,"gain":1,"source":{"type":"Game"}})",
       "unknown variant `Game`, expected one of `game`, `app`, `microphone`, `desktop`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"(["a","A",true,1.0])", "invalid length 4, expected struct AudioTrackSettings with 6 elements"},
  });
  // Null does not stand for false. The two-element array fails because `pushToTalk` has to hold
  // its place there, although the object form may omit it.
  expect_faults<AudioSettings>({
      {R"({"tracks":[],"noiseSuppression":null})", "invalid type: null, expected a boolean"},
      {R"({"tracks":[],"noiseSuppression":false,"muteMode":"Silence"})",
       "unknown variant `Silence`, expected `marker` or `silence`"},
      {R"([[],false])", "invalid length 2, expected struct AudioSettings with 4 elements"},
  });
}

// The mode is looked up in three steps: the track's own, then the section's, then marker when
// neither is set.
TEST(AudioSettings, MuteModeInForce) {
  AudioSettings a;
  a.tracks = default_audio_tracks();
  EXPECT_EQ(a.mute_mode_for(AudioTrackId{"game"}), MuteMode::marker);
  a.mute_mode = MuteMode::silence;
  a.tracks[0].mute_mode = MuteMode::marker;
  // The track's own marker wins over the section's silence; tracks[0] is the game track.
  EXPECT_EQ(a.mute_mode_for(AudioTrackId{"game"}), MuteMode::marker);
  EXPECT_EQ(a.mute_mode_for(AudioTrackId{"microphone"}), MuteMode::silence);
  // Ids are matched with case, so `Game` finds no track and falls back to the section's mode
  // instead of failing.
  EXPECT_EQ(a.mute_mode_for(AudioTrackId{"Game"}), MuteMode::silence);
}

TEST(StorageSettings, Forms) {
  constexpr std::string_view kId = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01";
  // An unset `maxSize` is written as null, but `volumes` and `volumePolicy` are left out when
  // absent or null. An empty volume list is not the same as an absent one and is written as `[]`.
  // 18446744073709551615 is the largest unsigned 64-bit value and must survive without rounding.
  // The array form may stop after five of its seven members.
  expect_round_trips<StorageSettings>({
      {R"({"libraryDir":"/f","keepSessionsDays":0,"placement":{"type":"local","x":1},"memoryOnly":false,"storage":{}})",
       R"({"libraryDir":"/f","keepSessionsDays":0,"maxSize":null,"placement":{"type":"local"},"memoryOnly":false})"},
      {R"({"libraryDir":"/f","keepSessionsDays":14,"placement":{"type":"cloud"},"memoryOnly":true,"volumes":null,"volumePolicy":null})",
       R"({"libraryDir":"/f","keepSessionsDays":14,"maxSize":null,"placement":{"type":"cloud"},"memoryOnly":true})"},
      {R"({"libraryDir":"/f","keepSessionsDays":14,"maxSize":18446744073709551615,"placement":{"type":"local"},"memoryOnly":false,"volumes":[],"volumePolicy":{"whenFull":"deleteOldest"}})",
       R"({"libraryDir":"/f","keepSessionsDays":14,"maxSize":18446744073709551615,"placement":{"type":"local"},"memoryOnly":false,"volumes":[],"volumePolicy":{"moveOlder":null,"whenFull":"deleteOldest"}})"},
      {R"(["/f",1,null,{"type":"local"},false])",
       R"({"libraryDir":"/f","keepSessionsDays":1,"maxSize":null,"placement":{"type":"local"},"memoryOnly":false})"},
  });
  // Braces are doubled because fmt reads single ones as placeholders.
  std::string box = fmt::format(
      R"({{"libraryDir":"/f","keepSessionsDays":1,"placement":{{"type":"storageBox","deviceId":"{}"}},"memoryOnly":false}})",
      kId);
  EXPECT_EQ(json::to_json(read_ok<StorageSettings>(box)),
            fmt::format(R"({{"libraryDir":"/f","keepSessionsDays":1,"maxSize":null,)"
                        R"("placement":{{"type":"storageBox","deviceId":"{}"}},"memoryOnly":false}})",
                        kId));
  // 4294967296 is one more than an unsigned 32-bit integer can hold. The first three texts also
  // lack required members, yet the bad value is what gets reported, since each value is checked as
  // it is read.
  expect_faults<StorageSettings>({
      {R"({"keepSessionsDays":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"keepSessionsDays":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"keepSessionsDays":14.5})", "invalid type: floating point `14.5`, expected u32"},
      {R"({"libraryDir":"/f","keepSessionsDays":1,"placement":{"type":"local"},"memoryOnly":null})",
       "invalid type: null, expected a boolean"},
      {R"(["/f",1,null,{"type":"local"}])", "invalid length 4, expected struct StorageSettings with 7 elements"},
      {R"({"libraryDir":"/f","keepSessionsDays":1,"placement":{"type":"nas"},"memoryOnly":false})",
       "unknown variant `nas`, expected one of `local`, `storageBox`, `cloud`"},
  });
  // The second text gives `afterDays` before `to`; the writer puts them back in its own order.
  expect_round_trips<StorageRules>({
      {R"({"uploadStarred":true})", R"({"uploadStarred":true,"archive":null})"},
      {R"({"uploadStarred":false,"archive":{"afterDays":3,"to":{"type":"cloud"}}})",
       R"({"uploadStarred":false,"archive":{"to":{"type":"cloud"},"afterDays":3}})"},
  });
  expect_faults<StorageRules>({{R"({"archive":null})", "missing field `uploadStarred`"}});
}

TEST(SmallSections, Forms) {
  // A cap of 0 is a value of its own and stays distinct from null, which is written when no cap is
  // given. 4294967295 is the largest cap that fits.
  expect_round_trips<CloudSettings>({
      {R"({"signedIn":false,"streamSessions":false})", R"({"signedIn":false,"streamSessions":false,"uploadCapKbps":null})"},
      {R"({"signedIn":true,"streamSessions":false,"uploadCapKbps":0})", R"({"signedIn":true,"streamSessions":false,"uploadCapKbps":0})"},
      {R"({"signedIn":true,"streamSessions":true,"uploadCapKbps":4294967295})",
       R"({"signedIn":true,"streamSessions":true,"uploadCapKbps":4294967295})"},
  });
  // Numbers are not taken from strings, nor are fractions rounded.
  expect_faults<CloudSettings>({
      {R"({"uploadCapKbps":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"uploadCapKbps":"5"})", "invalid type: string \"5\", expected u32"},
  });
  expect_round_trips<OverlaySettings>({{R"({"opacity":1,"corner":"bottomLeft","enabled":true})",
                                        R"({"enabled":true,"corner":"bottomLeft"})"}});
  expect_faults<OverlaySettings>({
      {R"({"enabled":true})", "missing field `corner`"},
      {R"({"enabled":true,"corner":"TopLeft"})",
       "unknown variant `TopLeft`, expected one of `topLeft`, `topRight`, `bottomLeft`, `bottomRight`"},
      {R"({"corner":"topLeft","corner":"topLeft"})", "duplicate field `corner`"},
  });
  // The sections from here on have required members with no default to fall back on, so leaving
  // one out is a fault.
  expect_faults<GameSettings>({{R"({"game":"g","enabled":true})", "missing field `autoClipEvents`"}});
  expect_faults<PrivacySettings>({{"{}", "missing field `neverCapture`"}});
  expect_faults<FullscreenGames>({{"{}", "missing field `enabled`"}});
  expect_round_trips<SharingSettings>({{R"({"discordMaxMegabytes":10,"includeGameInTitle":true})",
                                        R"({"linkExpiryDays":null,"discordMaxMegabytes":10,"includeGameInTitle":true})"}});
  expect_faults<SharingSettings>({{R"({"discordMaxMegabytes":-1})", "invalid value: integer `-1`, expected u32"}});
  expect_faults<StartupSettings>({{R"({"launchOnLogin":true,"closeToTray":true})", "missing field `startMinimized`"}});
  // Variant names are matched with case: `storagebox` is not `storageBox`.
  expect_faults<DeviceRole>({{R"("storagebox")", "unknown variant `storagebox`, expected `recorder` or `storageBox`"}});
}

TEST(SoundSettings, Forms) {
  // The event switches are read by position too, as clip saved, session, buffer, problem and
  // export done. Alternating true and false makes a swap of two neighbours show.
  expect_round_trips<SoundSettings>({
      {R"([true,"none",1,[true,false,true,false,true]])",
       R"({"enabled":true,"pack":"none","volume":1.0,"events":{"clipSaved":true,"session":false,"buffer":true,"problem":false,"exportDone":true}})"},
  });
  // The second text lacks both `pack` and `volume`, and `pack` is named as the earlier member. A
  // null volume is reported at once, before the missing members. Unlike the audio array, this one
  // has no element that may be left off, so three of four is a fault.
  expect_faults<SoundSettings>({
      {R"({"enabled":true,"pack":"subtle","volume":0.4})", "missing field `events`"},
      {R"({"enabled":true,"events":{"clipSaved":true,"session":true,"buffer":false,"problem":false,"exportDone":false}})",
       "missing field `pack`"},
      {R"({"enabled":true,"pack":"Subtle"})", "unknown variant `Subtle`, expected one of `subtle`, `tape`, `chime`, `none`"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled`"},
      {R"({"volume":null})", "invalid type: null, expected f32"},
      {R"([true,"none",1])", "invalid length 3, expected struct SoundSettings with 4 elements"},
  });
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
