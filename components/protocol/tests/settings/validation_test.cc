// Validation of the combined document and of the account scope: one row a rule, first problem only.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "protocol/settings/validation.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

using Kind = ValidationError::Kind;

// The rows vary only the id, source and name, and the other values are fixed ones that pass, so a
// row fails for the fault it puts in. The default name is non-blank because a blank one is a fault
// of its own. The source comes in by value, so the shared constants below are copied and can be
// used by many rows.
AudioTrackSettings track(std::string id, AudioTrackSource source, std::string name = "Track") {
  return AudioTrackSettings{AudioTrackId{std::move(id)}, std::move(name), true, 1.0F, std::move(source), std::nullopt};
}
// Takes the list as given, empty or with blank names, because some rows need exactly such faulty
// lists.
AudioTrackSource app(std::vector<std::string> exes) { return AudioTrackSource{AppSource{std::move(exes)}}; }
AudioTrackSource desktop(std::vector<AppMatch> exclude) { return AudioTrackSource{DesktopSource{std::move(exclude)}}; }
const AudioTrackSource kGame{AudioTrackSource::Game{}};
const AudioTrackSource kMic{MicrophoneSource{}};

// The parse result is dereferenced unchecked, so `uuid` must be well-formed UUID text like the
// constants below. The state is fixed to active, which keeps the rule about needing an active
// volume quiet in the rows about roles, paths and moves.
library::StorageVolume volume(std::string_view uuid, std::string path, std::string label, library::VolumeRole role) {
  return library::StorageVolume{*VolumeId::parse(uuid), std::move(path), std::move(label), std::nullopt, role,
                                library::VolumeState{library::ActiveVolume{}}};
}
// The three ids differ only in their last digit. The first two go into volume lists; the third is
// never listed, so it can stand for a volume the settings do not know. The first also serves as a
// device id in the storage box row.
constexpr std::string_view kV1 = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01";
constexpr std::string_view kV2 = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a02";
constexpr std::string_view kV3 = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a03";

// `change` edits a fresh default document and `message` is the exact text the validation must then
// give. A row that puts in two faults pins down which of them is reported.
struct Case {
  const char* name;
  std::function<void(Settings&)> change;
  // Empty: the document passes.
  std::string message;
  // Compared only in rows with a literal message, not in passing rows or the `*binding` row. The
  // two placement rows override it, because a placement that is not offered must be told apart
  // from a malformed value.
  Kind kind = Kind::bad_request;
};

// Messages are compared in full, so rewording one in the validation means changing its row here.
// Limits are probed from both sides: a segment of 10'000'000 passes and 10'000'001 fails, and as
// the message calls this limit 10 s, MediaTime counts microseconds here.
TEST(SettingsValidation, EveryRule) {
  using library::VolumeRole;
  // The buffer rows depend on the default segment length. 4'000'000 passes and 3'999'999 fails the
  // two-segment minimum, so the default segment is 2'000'000, and changing that default breaks
  // these rows. The upper limit is 3 * 3600 * 1'000'000 = 10'800'000'000, which does not fit in 32
  // bits.
  const Case cases[] = {
      {"default passes", [](Settings&) {}, ""},
      {"fps 0", [](Settings& s) { s.capture.fps = 0; }, "capture.fps must be within 1..=240, got 0"},
      {"fps 240", [](Settings& s) { s.capture.fps = 240; }, ""},
      {"fps 241", [](Settings& s) { s.capture.fps = 241; }, "capture.fps must be within 1..=240, got 241"},
      {"fps before tracks",
       [](Settings& s) {
         // Two faults at once, a bad frame rate and a repeated track id. Getting the frame rate
         // message proves that the capture rules run before the track rules.
         s.capture.fps = 0;
         // Copying an element into its own vector is well defined for push_back, even when the
         // vector has to reallocate.
         s.audio.tracks.push_back(s.audio.tracks.front());
       },
       "capture.fps must be within 1..=240, got 0"},
      {"height absent", [](Settings& s) { s.capture.height.reset(); }, ""},
      {"height 144", [](Settings& s) { s.capture.height = 144; }, ""},
      {"height 4320", [](Settings& s) { s.capture.height = 4320; }, ""},
      {"height 143", [](Settings& s) { s.capture.height = 143; }, "capture.height must be within 144..=4320"},
      {"height 4321", [](Settings& s) { s.capture.height = 4321; }, "capture.height must be within 144..=4320"},
      {"segment 0.5 s", [](Settings& s) { s.capture.segment = MediaTime{500'000}; }, ""},
      {"segment 10 s", [](Settings& s) { s.capture.segment = MediaTime{10'000'000}; }, ""},
      {"segment 10 s + 1", [](Settings& s) { s.capture.segment = MediaTime{10'000'001}; },
       "capture.segment must be between 0.5 s and 10 s"},
      {"segment below", [](Settings& s) { s.capture.segment = MediaTime{499'999}; },
       "capture.segment must be between 0.5 s and 10 s"},
      {"buffer two segments", [](Settings& s) { s.capture.buffer = MediaTime{4'000'000}; }, ""},
      {"buffer under two segments", [](Settings& s) { s.capture.buffer = MediaTime{3'999'999}; },
       "capture.buffer must hold at least two segments and at most 3 hours"},
      {"buffer 3 h", [](Settings& s) { s.capture.buffer = MediaTime{10'800'000'000}; }, ""},
      {"buffer 3 h + 1", [](Settings& s) { s.capture.buffer = MediaTime{10'800'000'001}; },
       "capture.buffer must hold at least two segments and at most 3 hours"},
      {"ids differing in case", [](Settings& s) { s.audio.tracks = {track("Mic", kMic), track("mic", kMic)}; }, ""},
      {"id repeated", [](Settings& s) { s.audio.tracks = {track("mic", kMic), track("mic", kMic)}; },
       "audio track id `mic` must be non-empty and unique"},
      {"blank id before blank name", [](Settings& s) { s.audio.tracks = {track("   ", kMic, " ")}; },
       "audio track id `   ` must be non-empty and unique"},
      {"blank name", [](Settings& s) { s.audio.tracks = {track("mic", kMic, " \t")}; },
       "audio track `mic` needs a name"},
      {"gain above 2", [](Settings& s) { s.audio.tracks[0].gain = 2.5F; },
       "audio track `game` gain must be within 0.0..=2.0"},
      {"gain NaN", [](Settings& s) { s.audio.tracks[0].gain = std::numeric_limits<float>::quiet_NaN(); },
       "audio track `game` gain must be within 0.0..=2.0"},
      {"gain 0 and 2", [](Settings& s) {
         // Both ends of the gain range are inclusive. Using index 0 and 1 needs a default document
         // with at least two tracks, and the messages of the rows above also expect the first one
         // to have the id `game`.
         s.audio.tracks[0].gain = 0.0F;
         s.audio.tracks[1].gain = 2.0F;
       }, ""},
      {"app without executables", [](Settings& s) { s.audio.tracks = {track("a", app({}))}; },
       "audio track `a` must list at least one executable"},
      {"app with blank executable", [](Settings& s) { s.audio.tracks = {track("a", app({"x.exe", " "}))}; },
       "audio track `a` must list at least one executable"},
      {"executable on two tracks",
       [](Settings& s) { s.audio.tracks = {track("a", app({"Discord.exe"})), track("b", app({"DISCORD.EXE"}))}; },
       "DISCORD.EXE is on more than one audio track"},
      {"executable twice in a track", [](Settings& s) { s.audio.tracks = {track("a", app({"x.exe", "x.exe"}))}; },
       "x.exe is on more than one audio track"},
      {"desktop excludes blank name",
       [](Settings& s) { s.audio.tracks = {track("d", desktop({AppMatch{ExecutableMatch{" "}}}))}; },
       "audio track `d` excludes an empty executable name"},
      {"no game track", [](Settings& s) { s.audio.tracks = {track("m", kMic)}; }, ""},
      {"two game tracks", [](Settings& s) { s.audio.tracks = {track("a", kGame), track("b", kGame)}; },
       "only one audio track can record the game"},
      {"track fault before game count",
       [](Settings& s) { s.audio.tracks = {track("a", kGame), track("b", kGame), track("c", kMic, "")}; },
       "audio track `c` needs a name"},
      {"two desktop tracks", [](Settings& s) { s.audio.tracks = {track("a", desktop({})), track("b", desktop({}))}; },
       "only one audio track can record the desktop"},
      {"volume NaN", [](Settings& s) { s.sounds.volume = std::nanf(""); }, "sounds.volume must be within 0.0..=1.0"},
      {"volume 2", [](Settings& s) { s.sounds.volume = 2.0F; }, "sounds.volume must be within 0.0..=1.0"},
      {"volume 0 passes", [](Settings& s) { s.sounds.volume = 0.0F; }, ""},
      {"volume 1 passes", [](Settings& s) { s.sounds.volume = 1.0F; }, ""},
      {"blank monitor id", [](Settings& s) { s.capture.video_source = VideoSourceSetting{MonitorSource{" "}}; },
       "capture.videoSource monitor id must not be empty"},
      {"game window passes",
       [](Settings& s) { s.capture.video_source = VideoSourceSetting{VideoSourceSetting::GameWindow{}}; }, ""},
      {"relative library folder", [](Settings& s) { s.storage.library_dir = "footage"; },
       "storage.libraryDir must be an absolute path"},
      {"windows library folder on this machine", [](Settings& s) { s.storage.library_dir = "C:\\footage"; },
       "storage.libraryDir must be an absolute path"},
      {"empty volume list", [](Settings& s) { s.storage.volumes.emplace(); },
       "storage.volumes must keep at least one active volume"},
      {"two record volumes",
       [](Settings& s) {
         // The outer braces fill the optional and the inner ones the list. Ids and folders differ
         // here, so that the second record role is the only fault.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record), volume(kV2, "/b", "B", VolumeRole::record)}};
       },
       "storage.volumes must have at most one record volume"},
      {"relative volume path",
       [](Settings& s) { s.storage.volumes = {{volume(kV1, "a", "A", VolumeRole::record)}}; },
       "volume path a must be absolute"},
      {"two volumes in one folder",
       [](Settings& s) {
         // `/a/` reduces to `/a`, so both volumes share a folder. The message quotes the second
         // path as it was written, not its reduced form. The second volume is an overflow one
         // because two record volumes would be a different fault.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record), volume(kV2, "/a/", "B", VolumeRole::overflow)}};
       },
       "two volumes use the folder /a/"},
      {"one folder written two ways",
       [](Settings& s) {
         // Repeated slashes and `.` parts drop out: `/a//./b//` becomes `/a/b`, the folder of the
         // first volume. Again the message keeps the spelling that was given.
         s.storage.volumes = {{volume(kV1, "/a/b", "A", VolumeRole::record),
                               volume(kV2, "/a//./b//", "B", VolumeRole::overflow)}};
       },
       "two volumes use the folder /a//./b//"},
      {"folders that differ in case",
       [](Settings& s) {
         // Folder names are compared with case, so `/a` and `/A` are two folders. Executable names
         // on audio tracks differ in this: there `Discord.exe` and `DISCORD.EXE` collide.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record), volume(kV2, "/A/", "B", VolumeRole::overflow)}};
       },
       ""},
      {"moveOlder to the record volume",
       [](Settings& s) {
         // The first id is both the record volume and the target of the move below. The overflow
         // volume is listed as well, so a valid target exists and only the choice of target is at
         // fault.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record), volume(kV2, "/b", "B", VolumeRole::overflow)}};
         s.storage.volume_policy = library::VolumePolicy{library::MoveOlder{7, *VolumeId::parse(kV1)},
                                                         library::WhenFull::move_oldest};
       },
       "moveOlder must move to a volume other than the record volume"},
      {"moveOlder to an unknown volume",
       [](Settings& s) {
         // Only the first id is listed while the policy names the third. The expected text is
         // built from the same constant, so the two cannot drift apart.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record)}};
         s.storage.volume_policy = library::VolumePolicy{library::MoveOlder{7, *VolumeId::parse(kV3)},
                                                         library::WhenFull::move_oldest};
       },
       fmt::format("moveOlder names unknown volume {}", kV3)},
      {"sound volume list",
       [](Settings& s) {
         // The passing counterpart of the two rows above: the target is listed and is not the
         // record volume. It also covers the other `WhenFull` value, since both failing rows use
         // `move_oldest`.
         s.storage.volumes = {{volume(kV1, "/a", "A", VolumeRole::record), volume(kV2, "/b", "B", VolumeRole::overflow)}};
         s.storage.volume_policy = library::VolumePolicy{library::MoveOlder{7, *VolumeId::parse(kV2)},
                                                         library::WhenFull::delete_oldest};
       },
       ""},
      {"keep 0 days", [](Settings& s) { s.storage.keep_sessions_days = 0; }, "storage.keepSessionsDays must be at least 1"},
      {"keep 1 day", [](Settings& s) { s.storage.keep_sessions_days = 1; }, ""},
      {"cloud placement", [](Settings& s) { s.storage.placement = jobs::Placement{jobs::Placement::Cloud{}}; },
       "only local storage placement is available", Kind::unavailable},
      {"storage box placement",
       [](Settings& s) { s.storage.placement = jobs::Placement{jobs::Placement::StorageBox{*DeviceId::parse(kV1)}}; },
       "only local storage placement is available", Kind::unavailable},
      {"chord without key", [](Settings& s) { s.hotkeys.save_replay = "Alt+"; },
       "hotkey `Alt+` is invalid: it needs a key after the modifiers"},
      {"chord with a key as modifier", [](Settings& s) { s.hotkeys.bookmark = "F9+Alt+K"; },
       "hotkey `F9+Alt+K` is invalid: unknown modifier `F9`"},
      {"chord with blanks", [](Settings& s) { s.hotkeys.toggle_session = "Alt + F11"; }, ""},
      {"key alone", [](Settings& s) { s.hotkeys.open_last_clip = "F9"; }, ""},
      {"mute chord before push-to-talk",
       [](Settings& s) {
         // Both chords are broken in different ways, so the message tells which was checked first:
         // the hotkey comes before push-to-talk. The next row breaks push-to-talk alone to show
         // that it is checked too.
         s.hotkeys.toggle_mute = "Ctrl+";
         s.audio.push_to_talk = "Nope+V";
       },
       "hotkey `Ctrl+` is invalid: it needs a key after the modifiers"},
      {"push-to-talk chord", [](Settings& s) { s.audio.push_to_talk = "Nope+V"; },
       "hotkey `Nope+V` is invalid: unknown modifier `Nope`"},
      {"binding listed twice",
       [](Settings& s) {
         // Starts from the generated set, which the following row shows to be valid, so the
         // repeated action is the only fault. `front()` needs that set to hold at least one
         // action.
         hotkeys::HotkeyBindings b = s.hotkeys.default_bindings(std::nullopt);
         b.actions.push_back(b.actions.front());
         s.hotkeys.bindings = b;
         // Confirms that the binding check itself objects to the repeat. The loop below takes the
         // first problem from the same check, and `front()` on an empty list would be undefined.
         EXPECT_FALSE(hotkeys::HotkeyBindings::validate(b.actions).empty());
       },
       "*binding"},
      {"sound binding set", [](Settings& s) { s.hotkeys.bindings = s.hotkeys.default_bindings(std::nullopt); }, ""},
      {"game twice",
       [](Settings& s) {
         // Ids are compared with case. If `CS2` counted as a repeat of `cs2`, the second entry
         // would be reported and the message would name `CS2`; instead the third entry is the
         // first repeat. That it carries `false` where the others carry `true` makes no
         // difference.
         s.games = {GameSettings{GameId{"cs2"}, true, {}}, GameSettings{GameId{"CS2"}, true, {}},
                    GameSettings{GameId{"cs2"}, false, {}}};
       },
       "game cs2 is configured twice"},
  };
  // Three outcomes are told apart by `message`: empty means the document must pass, `*binding`
  // takes the expected text from the binding check, and anything else is compared literally.
  for (const Case& c : cases) {
    // Built anew for each row, so an edit cannot leak into the next one. The first row passes this
    // document unchanged, which is what lets a failure in another row be put down to its edit.
    Settings s = default_settings();
    c.change(s);
    Validation r = validate(s);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().message);
    } else if (c.message == "*binding") {
      // The binding-set check's own text.
      ASSERT_FALSE(r.has_value()) << c.name;
      // The text is taken from the binding check instead of being repeated here, so it may be
      // reworded freely. What is tested is that the settings validation passes on the first
      // problem unaltered.
      EXPECT_EQ(r.error().message,
                hotkeys::HotkeyBindings::validate(s.hotkeys.bindings->actions).front().text())
          << c.name;
    } else {
      // An ASSERT leaves the whole test, so the rows after a wrongly accepted document do not run.
      // It has to come first because the lines below read `error()`, which exists only on failure.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message, c.message) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
  }
}

// The first function expects paths rooted at a slash and refuses a drive path, which is why the
// Windows folder row above fails. The Windows rules are a separate function on plain text, so they
// can be tested on a machine of another kind.
TEST(SettingsValidation, AbsolutePathRules) {
  EXPECT_TRUE(is_absolute_path("/home/me/footage"));
  EXPECT_FALSE(is_absolute_path("footage"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_FALSE(is_absolute_path("C:\\footage"));
  struct PathCase {
    const char* path;
    bool absolute;
  };
  // A drive letter counts only with a separator after the colon, and either slash will do. On
  // Windows `C:footage` depends on the current folder of that drive and `\footage` on the current
  // drive, so neither is absolute. Two leading backslashes start a network or device path, which
  // is.
  const PathCase windows[] = {
      {"C:\\footage", true},  {"d:/footage", true},      {"C:footage", false},      {"\\footage", false},
      {"footage", false},     {"\\\\nas\\share", true},  {"\\\\?\\C:\\x", true},    {"\\\\.\\pipe\\x", true},
      {"/footage", false},    {"", false},
  };
  for (const PathCase& c : windows) EXPECT_EQ(is_absolute_windows_path(c.path), c.absolute) << c.path;
}

// The reduction works on the text alone. `..` stays because removing it together with the part
// before it could name another folder when that part is a symbolic link.
TEST(SettingsValidation, VolumePathsHaveOneNormalForm) {
  // In `//media///u/E/./Halvane/./` the empty and `.` parts go and the rest is joined by single
  // slashes. Only a part that is exactly `.` is dropped, so `.hidden` and `..x` survive. The root
  // keeps its one slash, and empty text stays empty instead of turning into the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/media/u/E/Halvane", "/media/u/E/Halvane"}, {"/media/u/E/Halvane/", "/media/u/E/Halvane"},
      {"/media/u/E/Halvane//", "/media/u/E/Halvane"}, {"//media///u/E/./Halvane/./", "/media/u/E/Halvane"},
      {"/media/u/E/../F/x", "/media/u/E/../F/x"},     {"/", "/"},
      {"//", "/"},                                    {"/./", "/"},
      {"/.hidden/..x/", "/.hidden/..x"},              {"", ""},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(normal_volume_path(given), want) << given;
}

TEST(AccountValidation, EveryRule) {
  // There is no kind field because every fault in this table must be a `bad_request`, which the
  // loop checks for all failing rows.
  struct AccountCase {
    const char* name;
    std::function<void(AccountSettings&)> change;
    std::string message;
  };
  // Names are folded for ASCII letters only, and a trailing blank counts as a difference. The list
  // is checked entry by entry in one pass: `x, a, a, blank` fails on the repeat at the third entry
  // before the blank is reached, while `blank, a, a` fails at the first.
  const AccountCase cases[] = {
      {"default passes", [](AccountSettings&) {}, ""},
      {"differ in ASCII case", [](AccountSettings& a) { a.privacy.never_capture = {"obs.exe", "OBS.exe"}; },
       "never-capture entries must be unique"},
      {"differ in non-ASCII case", [](AccountSettings& a) { a.privacy.never_capture = {"é.exe", "É.exe"}; }, ""},
      {"trailing blank differs", [](AccountSettings& a) { a.privacy.never_capture = {"a.exe", "a.exe "}; }, ""},
      {"repeat before blank", [](AccountSettings& a) { a.privacy.never_capture = {"x", "a", "a", " "}; },
       "never-capture entries must be unique"},
      {"blank before repeat", [](AccountSettings& a) { a.privacy.never_capture = {" ", "a", "a"}; },
       "never-capture entries must name a program"},
      {"blank before discord limit",
       [](AccountSettings& a) {
         // Both values are faulty; the expected message shows that the never-capture list is
         // checked before the sharing limits.
         a.privacy.never_capture = {""};
         a.sharing.discord_max_megabytes = 0;
       },
       "never-capture entries must name a program"},
      {"discord 1", [](AccountSettings& a) { a.sharing.discord_max_megabytes = 1; }, ""},
      {"discord 500", [](AccountSettings& a) { a.sharing.discord_max_megabytes = 500; }, ""},
      {"discord 0", [](AccountSettings& a) { a.sharing.discord_max_megabytes = 0; },
       "sharing.discordMaxMegabytes must be 1 to 500"},
      {"discord 501", [](AccountSettings& a) { a.sharing.discord_max_megabytes = 501; },
       "sharing.discordMaxMegabytes must be 1 to 500"},
      {"link expiry 1", [](AccountSettings& a) { a.sharing.link_expiry_days = 1; }, ""},
      {"link expiry 0", [](AccountSettings& a) { a.sharing.link_expiry_days = 0; },
       "sharing.linkExpiryDays must be at least 1"},
      {"archive after 1 day",
       [](AccountSettings& a) { a.storage.archive = ArchiveRule{library::PlacementLocation::cloud(), 1}; }, ""},
      {"archive after 0 days",
       [](AccountSettings& a) { a.storage.archive = ArchiveRule{library::PlacementLocation::cloud(), 0}; },
       "storage.archive.afterDays must be at least 1"},
  };
  for (const AccountCase& c : cases) {
    // Only the account part of the default scopes is kept, again fresh for each row.
    AccountSettings a = default_scopes("/data/lib").account;
    c.change(a);
    Validation r = validate_account(a);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message, c.message) << c.name;
      EXPECT_EQ(r.error().kind, Kind::bad_request) << c.name;
    }
  }
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
